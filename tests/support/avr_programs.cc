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

}  // namespace pelorin::testing
