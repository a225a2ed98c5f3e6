#include "tests/support/avr_programs.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace pelorin::testing {

std::string BuildFarTableProgram(const TempDir& dir) {
  dir.Write("far.c",
            "__attribute__((section(\".fartable\"), used)) const char far[300] = {1, 2, 3, "
            "[299] = 9};\n"
            "int main(void) { for (;;) {} }\n");
  const std::string f = ShellQuoted(dir.File("far"));
  const std::string build = ShellQuoted(PELORIN_AVR_GCC) + " -mmcu=atmega1284p -Os " +
                            "-Wl,--section-start=.fartable=0x18010 " + f + ".c -o " + f +
                            ".elf && " + ShellQuoted(PELORIN_AVR_OBJCOPY) +
                            " -O ihex -j .text -j .data -j .fartable " + f + ".elf " + f + ".hex";
  if (RunCommand(build) != 0) {
    ADD_FAILURE() << "cannot build " << dir.File("far.c");
    return "";
  }
  return dir.File("far.hex");
}

std::string WriteFullImage(const TempDir& dir, const std::string& name, std::uint32_t seed) {
  std::string image(131072, '\0');
  std::uint32_t x = seed;
  for (char& c : image) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 16);
  }
  image[0] = '\xFF';
  image[1] = '\xCF';
  dir.Write(name + ".bin", image);
  if (RunCommand("cd " + ShellQuoted(dir.path().string()) + " && " + ShellQuoted(PELORIN_SREC_CAT) +
                 " " + name + ".bin -binary -o " + name + ".hex -intel -obs 32") != 0) {
    ADD_FAILURE() << "srec_cat cannot make " << dir.File(name + ".hex");
  }
  return image;
}

std::string BuildEepromProgram(const TempDir& dir) {
  dir.Write("eemem.c", std::string(R"(#define F_CPU 16000000UL
#include <avr/eeprom.h>
#include <avr/io.h>
#include <util/delay.h>

char EEMEM message[4096] = ")") +
                           kEepromMessage + R"(";

static void put(char c) {
  while (!(UCSR0A & _BV(UDRE0))) {
  }
  UDR0 = c;
}

int main(void) {
  UBRR0H = 0;
  UBRR0L = 103; /* 9600 at 16 MHz */
  UCSR0B = _BV(TXEN0);
  UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
  for (;;) {
    put('[');
    for (int i = 0; i < 64; ++i) {
      char c = (char)eeprom_read_byte((const uint8_t*)&message[i]);
      if (c == 0) break;
      put(c);
    }
    put(']');
    put('\r');
    put('\n');
    _delay_ms(200);
  }
}
)");
  const std::string f = ShellQuoted(dir.File("eemem"));
  const std::string objcopy = ShellQuoted(PELORIN_AVR_OBJCOPY);
  const std::string build =
      ShellQuoted(PELORIN_AVR_GCC) + " -mmcu=atmega1284p -Os " + f + ".c -o " + f + ".elf && " +
      objcopy + " -O ihex -R .eeprom " + f + ".elf " + f + ".hex && " + objcopy +
      " -O ihex -j .eeprom --change-section-lma .eeprom=0 " + f + ".elf " + f + ".eep";
  if (RunCommand(build) != 0) {
    ADD_FAILURE() << "cannot build " << dir.File("eemem.c");
    return "";
  }
  return dir.File("eemem.eep");
}

std::string BuildSettingProgram(const TempDir& dir) {
  dir.Write("setting.c", "#define SETTING_ADDRESS " + std::to_string(kSettingAddress) +
                             "\n#define SETTING_VALUE " + std::to_string(kSettingValue) +
                             R"(
#define F_CPU 16000000UL
#include <avr/eeprom.h>
#include <avr/io.h>
#include <util/delay.h>

static void put(char c) {
  while (!(UCSR0A & _BV(UDRE0))) {
  }
  UDR0 = c;
}

static void put_hex(unsigned char v) {
  put("0123456789ABCDEF"[v >> 4]);
  put("0123456789ABCDEF"[v & 15]);
}

int main(void) {
  unsigned char found = eeprom_read_byte((const uint8_t*)SETTING_ADDRESS);
  eeprom_update_byte((uint8_t*)SETTING_ADDRESS, SETTING_VALUE);
  UBRR0H = 0;
  UBRR0L = 103; /* 9600 at 16 MHz */
  UCSR0B = _BV(TXEN0);
  UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
  for (;;) {
    const char* text = "[found ";
    while (*text) put(*text++);
    put_hex(found);
    put(']');
    put('\r');
    put('\n');
    _delay_ms(200);
  }
}
)");
  const std::string f = ShellQuoted(dir.File("setting"));
  const std::string build = ShellQuoted(PELORIN_AVR_GCC) + " -mmcu=atmega1284p -Os " + f +
                            ".c -o " + f + ".elf && " + ShellQuoted(PELORIN_AVR_OBJCOPY) +
                            " -O ihex -R .eeprom " + f + ".elf " + f + ".hex";
  if (RunCommand(build) != 0) {
    ADD_FAILURE() << "cannot build " << dir.File("setting.c");
    return "";
  }
  return dir.File("setting.hex");
}

}  // namespace pelorin::testing
