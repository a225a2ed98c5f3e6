// AVR programs that tests build with the real toolchain (avr-gcc,
// avr-objcopy) for the board's chip, and images made with srec_cat.
#ifndef PELORIN_TESTS_SUPPORT_AVR_PROGRAMS_H_
#define PELORIN_TESTS_SUPPORT_AVR_PROGRAMS_H_

#include <cstdint>
#include <string>

#include "tests/support/temp_dir.h"

namespace pelorin::testing {

// A program with a 300-byte table placed at 0x18010, above 64 KiB, so that
// its HEX file needs address records and its pages lie on both sides of the
// 64 KiB boundary: page 0x0000 (the code), 0x18000 and 0x18100 (the table).
// Built as `dir`/far.hex (with far.c and far.elf beside it); its path. Fails
// the test and gives "" when the build fails.
std::string BuildFarTableProgram(const TempDir& dir);

// A full 128 KiB image, every page written, as `dir`/NAME.bin and as an
// Intel HEX file `dir`/NAME.hex made by srec_cat; its bytes. Word 0 is
// "rjmp .-2", so a board released after the upload loops; the other bytes
// come from a linear congruential generator started at `seed`.
std::string WriteFullImage(const TempDir& dir, const std::string& name,
                           std::uint32_t seed = 2718281);

// What the EEPROM program's EEMEM variable holds, and so what it prints.
inline constexpr const char* kEepromMessage = "EEPROM holds: pelorin 4096";

// A program with a 4,096-byte EEMEM variable that starts with
// kEepromMessage; at start, and every 200 ms after, it reads the text from
// its EEPROM and prints it on UART0 at 9600 baud, framed as "[...]\r\n".
// Built for a 16 MHz CPU as `dir`/eemem.hex (the flash) and
// `dir`/eemem.eep (its .eeprom section as avr-objcopy writes it, addresses
// from 0); the EEPROM file's path. Fails the test and gives "" when the
// build fails.
std::string BuildEepromProgram(const TempDir& dir);

// The setting program's EEPROM byte and the value it stores there.
inline constexpr unsigned kSettingAddress = 0x0123;
inline constexpr unsigned char kSettingValue = 0x5A;

// A program that, at start, reads its EEPROM byte kSettingAddress, stores
// kSettingValue there (eeprom_update_byte), and then every 200 ms prints
// what it found at start on UART0 at 9600 baud, as "[found XX]\r\n" (two
// upper-case hexadecimal digits). Built for a 16 MHz CPU as
// `dir`/setting.hex; its path. Fails the test and gives "" when the build
// fails.
std::string BuildSettingProgram(const TempDir& dir);

}  // namespace pelorin::testing

#endif  // PELORIN_TESTS_SUPPORT_AVR_PROGRAMS_H_
