// How the terminal shows a byte: the rules from a received byte to the text
// of the two receive views, and between the characters of the 8-bit set and
// their codes.
//
// Owns no state and does no I/O. Used by the terminal's handlers and, for
// typed characters, by the window. The 8-bit set is Windows-1252, the set the
// board's programs assume. Codes below 32 show as the Unicode control
// pictures (13 as the symbol for CR, at the end of the line it closes); the
// bytes the set leaves undefined or invisible stand in the text view's lines
// as byte pictures, drawn as their hex value. So every received byte but LF
// leaves a visible trace, and no two of them look alike.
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
// The character MemoTextIn shows for b, as UTF-8: the control pictures
// U+2401 to U+241F for 1 to 31, a byte picture for each byte of
// kPictureBytes, else the character of b in Windows-1252; kNoByte shows as
// code 255. Both are looked up in tables made once, since every received
// byte needs them.
std::string_view CharacterText(std::int32_t b);
// The characters a line counts for b: 1, but 0 for the byte 0, which a text
// box cannot hold, so that a line closes after as many bytes as it did
// before 0 had a picture.
int CharacterLength(std::int32_t b);

// The bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) or
// whose character shows no ink (0 and 127, the controls a text box drops;
// 0xA0 NO-BREAK SPACE and 0xAD SOFT HYPHEN). Each stands in a view's line as
// its byte picture, the private-use character kBytePictures + byte, which
// the view draws as a box with the byte's hex value ("81"). Copying gives
// the character the byte had before: see CopiedText.
inline constexpr std::uint8_t kPictureBytes[] = {0x00, 0x7F, 0x81, 0x8D, 0x8F,
                                                 0x90, 0x9D, 0xA0, 0xAD};
inline constexpr char32_t kBytePictures = U'\uF700';
// The byte a byte picture stands for; nothing for any other character.
std::optional<std::uint8_t> PictureByte(char32_t c);
// A view's line (UTF-8) as copying gives it: each byte picture as the
// character its byte has in text (nothing for 0, U+2421 for 127, U+FFFD for
// an undefined code, U+00A0, U+00AD), everything else as it is.
std::string CopiedText(std::string_view line);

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
