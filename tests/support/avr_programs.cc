#include "tests/support/avr_programs.h"

#include <gtest/gtest.h>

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

}  // namespace pelorin::testing
