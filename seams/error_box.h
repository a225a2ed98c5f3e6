// The "show an error box with this text" seam.
//
// The core never shows a window itself: adapter failures and broken HEX files
// call ShowErrorBox, and the program decides what that means. The window sets
// a modal error box captioned "Fehler", the command line prints the text on
// standard error (also the default), tests record the texts.
#ifndef PELORIN_SEAMS_ERROR_BOX_H_
#define PELORIN_SEAMS_ERROR_BOX_H_

#include <functional>
#include <string>

namespace pelorin::seams {

using ErrorBoxHandler = std::function<void(const std::string& text)>;

// Shows the box and returns once it has been dismissed.
void ShowErrorBox(const std::string& text);

// Replaces the handler; returns the previous one. An empty handler restores
// the default (standard error).
ErrorBoxHandler SetErrorBoxHandler(ErrorBoxHandler handler);

// A failure that follows a box the running command has shown already: its
// release's failed call after the call that ended it (an adapter pulled
// mid-upload fails the write, then the release's open). The window says it
// on standard error, so that one failure gives one box; by default, and for
// the command line, it is shown as any box is.
void ShowFollowingFailure(const std::string& text);
// Replaces that handler; returns the previous one. An empty handler
// restores the default (ShowErrorBox).
ErrorBoxHandler SetFollowingFailureHandler(ErrorBoxHandler handler);

}  // namespace pelorin::seams

#endif  // PELORIN_SEAMS_ERROR_BOX_H_
