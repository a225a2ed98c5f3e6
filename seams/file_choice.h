// The "ask the user for a file" seam.
//
// A command that reads a file asks ChooseFile for its path, giving the
// pattern the choice starts from (such as "*.hex"). The window binds it to a
// modal file-open dialog preset to that pattern; tests and scripts set a
// handler that answers a path, or nothing for a cancelled choice. With no
// handler set every choice is cancelled. The seam never opens the file.
#ifndef PELORIN_SEAMS_FILE_CHOICE_H_
#define PELORIN_SEAMS_FILE_CHOICE_H_

#include <functional>
#include <optional>
#include <string>

namespace pelorin::seams {

using FileChoiceHandler = std::function<std::optional<std::string>(const std::string& pattern)>;

// The chosen path, or nothing when the user cancelled.
std::optional<std::string> ChooseFile(const std::string& pattern);

// Replaces the handler; returns the previous one. Empty means "always cancelled".
FileChoiceHandler SetFileChoiceHandler(FileChoiceHandler handler);

}  // namespace pelorin::seams

#endif  // PELORIN_SEAMS_FILE_CHOICE_H_
