// The mode text of a port descriptor: "9600,N,8,1".
//
// A pure parser used by SerialOpen: baud rate, parity letter, data bits and
// stop bits, separated by commas; blanks around a field are allowed, fields
// at the end may be left out. A field that is left out keeps the port's
// current value. It reads text only; whether the driver can set a rate is
// posix/line_control.h's question.
#ifndef PELORIN_SERIAL_MODE_TEXT_H_
#define PELORIN_SERIAL_MODE_TEXT_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelorin::serial {

enum class Parity { kNone, kOdd, kEven, kMark, kSpace };

// Line settings to change; a field without a value is left as the port has it.
struct LineSettings {
  std::optional<std::uint32_t> baud_rate;  // any rate in decimal, 0 included
  std::optional<Parity> parity;            // N, O, E, M or S, either case
  std::optional<int> data_bits;            // 5 to 8
  std::optional<int> stop_bits;            // 1 or 2
  bool operator==(const LineSettings&) const = default;
};

// The settings the text gives, or nothing when it cannot be read: an empty
// or half-typed rate, an unknown letter, too many fields. Such a text changes
// no line setting.
std::optional<LineSettings> ParseModeText(std::string_view text);

}  // namespace pelorin::serial

#endif  // PELORIN_SERIAL_MODE_TEXT_H_
