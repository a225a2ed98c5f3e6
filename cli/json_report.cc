/*
 * Collects a command's results in one shared report and renders them as a JSON object.
 * StartJsonReport clears and opens it, the Report* functions turn their values into JSON text and
 * pass them to ReportJson, and PrintJsonReport writes the object and closes it. While it is open,
 * PrintResult holds back the ordinary lines; while it is closed, figures and reasons are dropped.
 */
#include "cli/json_report.h"

#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

namespace pelorin::cli {
namespace {

struct Report {
  bool wanted = false;
  std::string command;
  // A vector and not a map, because the order of the fields is the order of the output.
  std::vector<std::pair<std::string, std::string>> fields;  // name, JSON value
  std::string reason;
};
Report report;

// The reason of a failure whose command said none.
std::string GeneralReason(int status) {
  if (status == 1) return "the board was not programmed as asked";
  if (status == 2) return "a file or usage error (the board was not touched)";
  // Signal deaths arrive as 128 + the number: 130 gives "ended by signal 2". Status 0 must not
  // come here; JsonReportText asks only on failure.
  return "ended by signal " + std::to_string(status - 128);
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (const char c : text) {
    // Where char is signed, a byte above 127 is negative and would pass for a control character in
    // the test below.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        json += "\\\"";
        break;
      case '\\':
        json += "\\\\";
        break;
      case '\n':
        json += "\\n";
        break;
      case '\r':
        json += "\\r";
        break;
      case '\t':
        json += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          json += escaped;
        } else {
          json += c;
        }
    }
  }
  return json + "\"";
}

void StartJsonReport(const std::string& command) {
  // Drops the fields and the reason of an earlier report too.
  report = {};
  report.wanted = true;
  report.command = command;
}

bool JsonReportWanted() {
  return report.wanted;
}

void ReportJson(const std::string& name, const std::string& json) {
  if (!report.wanted) return;
  // Kept out of the fields because JsonReportText writes "command" itself, first. The outer quotes
  // go, since JsonString puts them on again there.
  if (name == "command" && json.size() >= 2 && json.front() == '"') {
    report.command = json.substr(1, json.size() - 2);  // a longer name: "eeprom write"
    return;
  }
  for (auto& [given, value] : report.fields) {
    if (given == name) {
      value = json;
      return;
    }
  }
  report.fields.emplace_back(name, json);
}

void ReportText(const std::string& name, std::string_view text) {
  ReportJson(name, JsonString(text));
}

void ReportNumber(const std::string& name, std::int64_t value) {
  ReportJson(name, std::to_string(value));
}

void ReportFlag(const std::string& name, bool value) {
  ReportJson(name, value ? "true" : "false");
}

void ReportNull(const std::string& name) {
  ReportJson(name, "null");
}

// Scans without a full parser. For {"a": 1, "b": "x, y"} the first value ends at the comma after
// 1; the comma in "x, y" lies between quotes and is passed over, so the second ends at the brace.
void ReportMembers(std::string_view json) {
  // The objects given here are flat and their strings hold no quote: a
  // member ends at the first comma outside a string.
  std::size_t at = json.find('{');
  if (at == std::string_view::npos) return;
  ++at;
  while (at < json.size()) {
    const std::size_t name_start = json.find('"', at);
    if (name_start == std::string_view::npos) return;
    const std::size_t name_end = json.find('"', name_start + 1);
    const std::size_t colon = json.find(':', name_end);
    // One test covers both searches: a find that starts at npos gives npos again.
    if (name_end == std::string_view::npos || colon == std::string_view::npos) return;
    std::size_t end = colon + 1;
    bool quoted = false;
    for (; end < json.size(); ++end) {
      if (json[end] == '"') quoted = !quoted;
      if (!quoted && (json[end] == ',' || json[end] == '}')) break;
    }
    // String values keep their quotes, as ReportJson expects finished JSON. With no comma or brace
    // left, the value runs to the end of the text.
    std::string_view value = json.substr(colon + 1, end - colon - 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    ReportJson(std::string(json.substr(name_start + 1, name_end - name_start - 1)),
               std::string(value));
    at = end + 1;
  }
}

int PrintResult(const char* format, ...) {
  // 0 means that nothing was printed; otherwise the result is vprintf's, negative on an error.
  if (report.wanted) return 0;
  va_list args;
  va_start(args, format);
  const int written = std::vprintf(format, args);
  va_end(args);
  return written;
}

void JsonReportReason(const std::string& text) {
  if (report.wanted && report.reason.empty()) report.reason = text;
}

// Only reads the report, so it can be called repeatedly and does not check whether one is wanted.
std::string JsonReportText(int status) {
  std::string text = "{\"command\": " + JsonString(report.command) +
                     ", \"ok\": " + (status == 0 ? "true" : "false") +
                     ", \"exit_status\": " + std::to_string(status);
  // Names are escaped here but values go in unchanged, so a malformed value would break the whole
  // object.
  for (const auto& [name, value] : report.fields) text += ", " + JsonString(name) + ": " + value;
  if (status != 0) {
    text += ", \"reason\": " +
            JsonString(report.reason.empty() ? GeneralReason(status) : report.reason);
  }
  return text + "}";
}

void PrintJsonReport(int status) {
  if (!report.wanted) return;
  std::printf("%s\n", JsonReportText(status).c_str());
  // A second call prints nothing, and PrintResult writes to standard output again. The fields stay
  // until the next start or reset.
  report.wanted = false;
}

void ResetJsonReport() {
  report = {};
}

}  // namespace pelorin::cli
