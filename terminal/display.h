// How the terminal shows a byte: the rules from a received byte to the text
// of the two receive views, and between the characters of the 8-bit set and
// their codes.
//
// Owns no state and does no I/O. Used by the terminal's handlers and, for
// typed characters, by the window. The 8-bit set is Windows-1252, the set the
// board's programs assume. Codes below 32 show as the Unicode control
// pictures (13 as the symbol for CR, at the end of the line it closes), so
// that every received byte but 0 and LF leaves a visible trace.
#ifndef PELORIN_TERMINAL_DISPLAY_H_
#define PELORIN_TERMINAL_DISPLAY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/receive_lines.h"

namespace pelorin::terminal {

// A line of MemoBinIn that grows longer than this is closed.
inline constexpr int kNumberLineLength = 40;
// A line of MemoTextIn that grows longer than this is closed.
inline constexpr int kTextLineLength = 25;

inline constexpr std::int32_t kLineFeed = 10;
inline constexpr std::int32_t kCarriageReturn = 13;
// What SerialReadByte gives when no byte came; the text view shows it as the
// character of this code.
inline constexpr std::int32_t kNoByte = -1;
inline constexpr std::uint8_t kNoByteCode = 255;

// Stands for the five codes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F,
// 0x90, 0x9D).
inline constexpr char32_t kUndefinedCharacter = U'\uFFFD';

// The character of `code` in Windows-1252 (codes below 128 are ASCII).
char32_t Windows1252Character(std::uint8_t code);
// The Windows-1252 code of a character; nothing when the set lacks it.
std::optional<std::uint8_t> Windows1252Code(char32_t c);

// What MemoBinIn gets for the read result b (0 to 255, or kNoByte): b in
// decimal and one blank.
std::string_view NumberText(std::int32_t b);
// The character MemoTextIn shows for b, as UTF-8: nothing for 0, the control
// pictures U+2401 to U+241F for 1 to 31 and U+2421 for 127, else the
// character of b in Windows-1252; kNoByte shows as code 255. Both are
// looked up in tables made once, since every received byte needs them.
std::string_view CharacterText(std::int32_t b);

// The name of the control code a control picture stands for, as the views
// draw it: "SOH" for U+2401, "CR" for U+240D, "ESC" for U+241B, "DEL" for
// U+2421 (the ASCII abbreviations). Empty for every other character.
std::string_view ControlPictureName(char32_t c);

// The line rules: shows the read result b in both views' models. The number
// and a blank go to the current number line, which is closed once it is
// longer than kNumberLineLength. The character goes to the current text line
// unless b is LF, which is never shown; CR closes its line, and so does a
// length above kTextLineLength.
void ShowReceivedByte(std::int32_t b, ReceiveLines& numbers, ReceiveLines& text);

}  // namespace pelorin::terminal

#endif  // PELORIN_TERMINAL_DISPLAY_H_
