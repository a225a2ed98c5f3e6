// The one JSON object that a command run with --json prints on standard
// output in place of its lines: which command ran, whether it did what was
// asked ("ok"), its exit status, the figures its lines would have given and,
// on a failure, the reason line's text. cli/main.cc starts the object before
// the command runs and prints it once after it has returned, whatever the
// outcome; the commands add their figures (Report*) and print no other line
// on standard output while JsonReportWanted(). PrintReason (cli/command.h)
// hands its text to JsonReportReason. Knows no board and no command.
#ifndef PELORIN_CLI_JSON_REPORT_H_
#define PELORIN_CLI_JSON_REPORT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace pelorin::cli {

// `text` as a JSON string, quotes and control characters escaped (a byte
// above 127 is kept as it is).
std::string JsonString(std::string_view text);

// From now on the command's figures go into one object for `command`.
void StartJsonReport(const std::string& command);
// True between StartJsonReport and PrintJsonReport.
bool JsonReportWanted();

// A field of the object, in the order given; a name given again replaces
// its value in place. Without a started report they do nothing.
void ReportText(const std::string& name, std::string_view text);
void ReportNumber(const std::string& name, std::int64_t value);
void ReportFlag(const std::string& name, bool value);
void ReportNull(const std::string& name);
// `json` is written as it is: an object, an array or a number.
void ReportJson(const std::string& name, const std::string& json);
// The members of the object `json` ("{"a": 1, ...}"), each as a field.
void ReportMembers(std::string_view json);

// printf onto standard output, unless a report is wanted: the command's
// lines, which the object stands in for.
int PrintResult(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The failure's reason; the first one given stays (the others follow from it).
void JsonReportReason(const std::string& text);

// The object for exit status `status`: "command", "ok" (status 0),
// "exit_status", the fields, and "reason" when the command failed (a
// general one when it gave none). One line, no newline.
std::string JsonReportText(int status);
// Prints JsonReportText(status) and a newline on standard output and ends
// the report.
void PrintJsonReport(int status);

// Back to no report (for tests).
void ResetJsonReport();

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_JSON_REPORT_H_
