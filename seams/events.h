// The "let the window handle its pending events" seam.
//
// The long commands run on the window's thread and call ProcessPendingEvents at
// their fixed points. The window binds it to processing Qt's pending events;
// the command line leaves it empty (nothing to process); tests count the calls
// or run a step inside them.
#ifndef PELORIN_SEAMS_EVENTS_H_
#define PELORIN_SEAMS_EVENTS_H_

#include <functional>

namespace pelorin::seams {

using EventsHandler = std::function<void()>;

void ProcessPendingEvents();

// Replaces the handler; returns the previous one. Empty means "nothing to do".
EventsHandler SetEventsHandler(EventsHandler handler);

}  // namespace pelorin::seams

#endif  // PELORIN_SEAMS_EVENTS_H_
