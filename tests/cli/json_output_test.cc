// `--json` on every command that touches the board, as whole processes on a
// virtual board: standard output is one JSON object (read with Python's
// json module, a parser of its own), success or failure, with the fields
// the man page lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"

namespace pelorin {
namespace {

using testing::RunCommand;
using testing::ShellQuoted;

// Prints each member of the one JSON object in FILE as "name=type", type
// one of str, int, bool, NoneType, list; exits 1 unless FILE holds exactly
// one object.
constexpr const char* kReadObject =
    "import json, sys\n"
    "o = json.load(open(sys.argv[1]))\n"
    "assert isinstance(o, dict), 'not an object'\n"
    "for k, v in o.items(): print(k + '=' + type(v).__name__)\n"
    "print('#command=' + str(o.get('command')))\n"
    "print('#reason=' + str(o.get('reason', '')))\n";

class JsonOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("read.py", kReadObject);
    dir_.Write("p.hex", ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n");
    dir_.Write("e.hex", ":020000000102FB\r\n:00000001FF\r\n");
  }
  // Runs pelorin-cli ARGS on the board with `options`; the object's members
  // as "name=type" lines (and "#command=", "#reason="), or "not JSON".
  std::string Object(const std::string& options, const std::string& args, int* status) {
    *status = RunCommand("cd " + ShellQuoted(dir_.path().string()) + " && PELORIN_BOARD=" +
                         ShellQuoted("virtual:" + dir_.File("board") + ",fast" + options) + " " +
                         ShellQuoted(PELORIN_CLI) + " -q " + args + " >out.txt 2>err.txt");
    if (RunCommand("cd " + ShellQuoted(dir_.path().string()) + " && " +
                   ShellQuoted(PELORIN_PYTHON) + " read.py out.txt >members.txt 2>&1") != 0) {
      return "not JSON: " + dir_.Read("out.txt") + dir_.Read("members.txt");
    }
    return dir_.Read("members.txt");
  }

  testing::TempDir dir_;
};

// "name=type" lines for `fields`, each "name:type" (type as in kReadObject).
std::string Members(std::initializer_list<const char*> fields) {
  std::string text;
  for (const char* field : fields) {
    std::string line = field;
    line[line.find(':')] = '=';
    text += line + "\n";
  }
  return text;
}

const char* const kChipFacts[] = {
    "signature:str",    "board_chip:bool",  "low_fuse:str",   "high_fuse:str",  "extended_fuse:str",
    "lock_byte:str",    "clock_source:str", "cksel:str",      "clock_hz:int",   "ckdiv8:bool",
    "cpu_clock_hz:int", "bootsz:str",       "boot_words:int", "boot_start:str", "bootrst:bool",
    "reset_vector:str", "spien:bool",       "jtagen:bool",    "eesave:bool",    "bodlevel:str",
    "brown_out:str",    "lock_mode:int",    "lb:str"};

std::string ChipFacts() {
  std::string text;
  for (const char* fact : kChipFacts) {
    std::string line = fact;
    line[line.find(':')] = '=';
    text += line + "\n";
  }
  return text;
}

const std::string kOk = "ok=bool\nexit_status=int\n";

TEST_F(JsonOutput, EveryBoardCommandPrintsOneObjectWithItsFiguresOnSuccessAndFailure) {
  const std::string compare =
      Members({"verify:bool", "pages_compared:int", "differing_pages:int", "differences:list"});
  struct Case {
    const char* args;
    const char* options;  // of the board
    int status;
    std::string command;  // its "command"
    std::string fields;   // after "command", "ok", "exit_status"; "reason" comes last
  } cases[] = {
      {"fuses irc8 --json", "", 0, "fuses", Members({"preset:str", "result:str"})},
      {"fuses irc8 --verify --json", "", 0, "fuses",
       Members(
           {"preset:str", "result:str", "high_fuse_read:str", "low_fuse_read:str", "verify:bool"})},
      {"fuses bootloader16 --json", ",unplugged", 1, "fuses",
       Members({"preset:str", "result:str", "reason:str"})},
      {"flash p.hex --json", "", 0, "flash",
       Members({"result:str", "file:str", "pages:int", "pages_written:int"})},
      {"flash p.hex --verify --json", "", 0, "flash",
       Members({"result:str", "file:str", "pages:int", "pages_written:int"}) + compare},
      {"flash p.hex --json", ",no-target", 1, "flash",
       Members({"result:str", "file:str", "pages:int", "pages_written:int", "reason:str"})},
      {"verify p.hex --json", "", 1, "verify", Members({"file:str"}) + compare + "reason=str\n"},
      {"verify missing.hex --json", "", 2, "verify", Members({"file:str", "reason:str"})},
      {"info --json", "", 0, "info", ChipFacts()},
      {"info --json", ",no-target", 1, "info", Members({"reason:str"})},
      {"read back.hex --json", "", 0, "read",
       Members({"file:str", "format:str", "bytes:int", "top:NoneType", "empty:bool"})},
      {"read back.hex --json", ",unplugged", 1, "read",
       Members({"file:str", "format:str", "reason:str"})},
      {"fuses set --low 0xE2 --json", "", 0, "fuses set", ChipFacts()},
      {"fuses set --low 0xE2 --verify --json", "", 0, "fuses set", ChipFacts() + "verify=bool\n"},
      {"fuses set --low 0xC0 --json", "", 2, "fuses set", Members({"reason:str"})},
      {"erase --json", "", 0, "erase",
       Members({"flash_erased:bool", "eeprom_kept:bool", "lock_byte:str"})},
      {"erase --json", ",unplugged", 1, "erase", Members({"reason:str"})},
      {"lock 1 --json", "", 0, "lock", ChipFacts()},
      {"lock 4 --json", "", 2, "lock", Members({"reason:str"})},
      {"eeprom write e.hex --verify --json", "", 0, "eeprom write",
       Members({"file:str", "bytes:int", "pages:int", "read_rate:int", "write_rate:int",
                "pages_written:int", "pages_skipped:int", "pages_not_in_file:int"}) +
           compare},
      {"eeprom read e.bin --json", "", 0, "eeprom read",
       Members({"file:str", "bytes:int", "pages:int", "read_rate:int"})},
      {"eeprom verify e.hex --json", "", 1, "eeprom verify",
       Members({"file:str", "bytes:int", "pages:int", "read_rate:int"}) + compare + "reason=str\n"},
      {"eeprom read e.bin --json", ",no-target", 1, "eeprom read",
       Members({"file:str", "reason:str"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + c.options);
    std::filesystem::remove_all(dir_.path() / "board");
    int status = -1;
    const std::string members = Object(c.options, c.args, &status);
    EXPECT_EQ(status, c.status) << dir_.Read("err.txt");
    const std::size_t meta = members.find("#command=");
    EXPECT_EQ(members.substr(0, meta), "command=str\n" + kOk + c.fields) << members;
    if (meta == std::string::npos) continue;
    EXPECT_TRUE(members.substr(meta).starts_with("#command=" + c.command + "\n")) << members;
    // The reason is the text of the reason line on standard error, or of
    // the comparison's last line, which the object stands in for.
    const std::size_t reason = members.find("#reason=");
    std::string text = members.substr(reason + 8);
    if (text.ends_with('\n')) text.pop_back();
    if (c.status == 0) {
      EXPECT_EQ(text, "");
    } else {
      EXPECT_TRUE(text.starts_with("verify failed: ") ||
                  dir_.Read("err.txt").find("pelorin-cli: " + text + "\n") != std::string::npos)
          << text << "\n"
          << dir_.Read("err.txt");
    }
  }
}

TEST_F(JsonOutput, TheFiguresAreTheOnesTheLinesGive) {
  int status = -1;
  // A blank chip: no top, and the line says so.
  Object("", "read back.hex --json", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(dir_.Read("out.txt").find(R"("top": null, "empty": true)"), std::string::npos)
      << dir_.Read("out.txt");
  ASSERT_EQ(
      RunCommand("PELORIN_BOARD=" + ShellQuoted("virtual:" + dir_.File("board") + ",fast") + " " +
                 ShellQuoted(PELORIN_CLI) + " -q read " + ShellQuoted(dir_.File("back.hex")) +
                 " >" + ShellQuoted(dir_.File("line.txt"))),
      0);
  EXPECT_EQ(dir_.Read("line.txt"), "top empty (all 0xFF)\n");

  // One byte at address 0 is a top of 0, not an empty chip.
  dir_.Write("zero.hex", ":0100000000FF\r\n:00000001FF\r\n");
  Object("", "flash zero.hex --json", &status);
  ASSERT_EQ(status, 0) << dir_.Read("err.txt");
  Object("", "read back.hex --json", &status);
  EXPECT_NE(dir_.Read("out.txt").find(R"("top": 0, "empty": false)"), std::string::npos)
      << dir_.Read("out.txt");

  // A page that differs, with its address and bytes as numbers.
  Object("", "verify p.hex --json", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(
      dir_.Read("out.txt").find(R"("differences": [{"address": 1, "expected": 1, "read": 255}])"),
      std::string::npos)
      << dir_.Read("out.txt");
  EXPECT_NE(dir_.Read("out.txt").find(R"("reason": "verify failed: 1 of 1 pages differ")"),
            std::string::npos)
      << dir_.Read("out.txt");
}

}  // namespace
}  // namespace pelorin
