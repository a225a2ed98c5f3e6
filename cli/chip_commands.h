// The commands on the chip's EEPROM and settings: `eeprom read|write|verify`,
// `fuses set`, `erase` and `lock`. Each takes the arguments after its name
// and returns the program's exit status (0 done, 1 the board was not
// programmed or read as asked, 2 a usage or file error, or values refused
// before the board was touched).
#ifndef PELORIN_CLI_CHIP_COMMANDS_H_
#define PELORIN_CLI_CHIP_COMMANDS_H_

#include <span>

namespace pelorin::cli {

int RunEeprom(std::span<char*> args);
int RunFusesSet(std::span<char*> args);
int RunErase(std::span<char*> args);
int RunLock(std::span<char*> args);

// Installs the board PELORIN_BOARD names; false after saying why.
bool PrepareBoardOrSay();

}  // namespace pelorin::cli

#endif  // PELORIN_CLI_CHIP_COMMANDS_H_
