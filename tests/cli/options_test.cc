// pelorin-cli's options and help as whole processes: mistakes named, help
// per command, options anywhere, "--".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace pelorin {
namespace {

using testing::ShellQuoted;

constexpr const char* kFlashUsage =
    "usage: pelorin-cli flash FILE [--listing] [--no-verify] [--fast] [--json]\n";

class CliOptions : public ::testing::Test {
 protected:
  // pelorin-cli `args` from the folder, on the board "board" in it.
  int Cli(const std::string& args) {
    // The `cd` lets `args` name files without a path and puts out.txt and err.txt where Out() and
    // Err() read them. It happens in the shell that runs the command, so the test's own working
    // directory stays as it was.
    return testing::RunCommand("cd " + ShellQuoted(dir_.path().string()) + " && PELORIN_BOARD=" +
                               ShellQuoted("virtual:" + dir_.File("board") + ",fast") + " " +
                               ShellQuoted(PELORIN_CLI) + " " + args + " >out.txt 2>err.txt");
  }
  std::string Out() const { return dir_.Read("out.txt"); }
  std::string Err() const { return dir_.Read("err.txt"); }

  testing::TempDir dir_;
};

TEST_F(CliOptions, EachMistakeIsNamedWithTheNearestRightWord) {
  const std::string kUsageLine =
      "usage: pelorin-cli COMMAND [ARGS] (pelorin-cli help lists the commands)\n";
  dir_.Write("p.hex", ":0100000001FE\r\n:00000001FF\r\n");
  struct Case {
    const char* args;
    std::string err;  // all of standard error, or its start when it ends in "..."
  } cases[] = {
      {"flash --verfy p.hex",
       std::string("pelorin-cli: unknown option '--verfy' for flash; did you mean --verify?\n") +
           kFlashUsage},
      {"flash p.hex --lisitng",
       std::string("pelorin-cli: unknown option '--lisitng' for flash; did you mean --listing?\n") +
           kFlashUsage},
      {"flash -verify p.hex",
       std::string("pelorin-cli: unknown option '-verify' for flash; did you mean --verify?\n") +
           kFlashUsage},
      {"flash --ver p.hex",
       std::string("pelorin-cli: option '--ver' for flash is ambiguous: --verify, --verbose\n") +
           kFlashUsage},
      {"flash -x p.hex", std::string("pelorin-cli: unknown option '-x' for flash\n") + kFlashUsage},
      {"flash --turbo p.hex",
       std::string("pelorin-cli: unknown option '--turbo' for flash\n") + kFlashUsage},
      {"flash p.hex q.hex",
       std::string("pelorin-cli: flash takes one argument, not 'q.hex'\n") + kFlashUsage},
      {"flash", kFlashUsage},
      {"info --json=yes",
       "pelorin-cli: option '--json' for info takes no value\nusage: pelorin-cli info [--json]\n"},
      {"read back.hex --format",
       "pelorin-cli: option '--format' for read needs a value (hex|bin)\n"
       "usage: pelorin-cli read FILE [--all] [--format hex|bin] [--json]\n"},
      {"read back.hex --format=srec", "pelorin-cli: unknown format 'srec' for read (hex or bin)\n"},
      {"fuses 16mhz", "pelorin-cli: unknown fuse preset '16mhz' (bootloader16 or irc8)\n"},
      // An unknown command: the hint and the usage line, nothing more.
      {"flsh p.hex", "pelorin-cli: unknown command 'flsh'; did you mean flash?\n" + kUsageLine},
      {"wipe", "pelorin-cli: unknown command 'wipe'\n" + kUsageLine},
      {"help flsh", "pelorin-cli: unknown command 'flsh'; did you mean flash?\n" + kUsageLine},
      // A command's option before the command's name: where it goes.
      {"--json info",
       "pelorin-cli: --json is an option of the command: it goes after the command's name, as "
       "in pelorin-cli info --json\n" +
           kUsageLine},
      {"--verify flash p.hex",
       "pelorin-cli: --verify is an option of the command: it goes after the command's name, as "
       "in pelorin-cli flash --verify\n" +
           kUsageLine},
      {"--quite flash p.hex",
       "pelorin-cli: unknown option '--quite'; did you mean --quiet?\n\nusage: ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Cli(c.args), 2);
    EXPECT_EQ(Out(), "");
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(Err().starts_with(c.err.substr(0, c.err.size() - 3))) << Err();
    } else {
      EXPECT_EQ(Err(), c.err);
    }
  }
  // None of them touched the board.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "board"));
}

TEST_F(CliOptions, HelpIsPerCommandAndOptionsGoAnywhereUpToTheDoubleDash) {
  // The command's help, however asked for, and the board left alone.
  for (const char* args : {"flash --help", "flash -h", "help flash", "--help flash",
                           "flash p.hex --help", "-q help flash"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Cli(args), 0);
    EXPECT_TRUE(Out().starts_with(std::string(kFlashUsage) + "\nerase the board and program FILE"))
        << Out();
    EXPECT_NE(Out().find("\n      --verify "), std::string::npos) << Out();
    EXPECT_NE(Out().find("\n  -q, --quiet "), std::string::npos) << Out();
    EXPECT_EQ(Err(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "board"));
  EXPECT_EQ(Cli("help"), 0);
  EXPECT_TRUE(Out().starts_with("usage: pelorin-cli COMMAND [ARGS]\n")) << Out();
  EXPECT_NE(Out().find("\n  read FILE [--all] [--format hex|bin] [--json]\n"), std::string::npos)
      << Out();

  // Both forms of fuses, the presets and fuses set, however its help is
  // asked for; each usage line names every option its list gives.
  for (const char* args : {"help fuses", "fuses --help", "--help fuses"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Cli(args), 0);
    const std::string help = Out();
    EXPECT_TRUE(
        help.starts_with("usage: pelorin-cli fuses bootloader16|irc8 [--verify] [--json]\n"))
        << help;
    EXPECT_NE(help.find("\nusage: pelorin-cli fuses set --low|--high|--extended 0xNN... "
                        "[--verify] [--force] [--json]\n"),
              std::string::npos)
        << help;
    EXPECT_NE(help.find("\n      --extended=0xNN "), std::string::npos) << help;
  }

  // A file whose name begins with a dash, after "--"; options before and
  // after it; a unique beginning of a long option.
  dir_.Write("-p.hex", ":0100000001FE\r\n:00000001FF\r\n");
  for (const char* args : {"flash --quiet -- -p.hex", "-q flash --verif -- -p.hex",
                           "flash --verify -q -- -p.hex", "flash -q ./-p.hex --verify"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Cli(args), 0) << Err();
    EXPECT_TRUE(Out().starts_with(" ........\n  ok  \n")) << Out();
    EXPECT_EQ(Err(), "");
  }
  EXPECT_EQ(dir_.Read("board/flash.bin")[0], '\x01');
}

// The board's directory relative to the working directory, named absolute.
TEST_F(CliOptions, ARelativeBoardDirectoryIsTakenFromTheWorkingDirectory) {
  // Cli() passes the board's full path, so these runs build their own command in order to give a
  // relative one.
  const std::string run = "cd " + ShellQuoted(dir_.path().string()) + " && PELORIN_BOARD=";
  EXPECT_EQ(testing::RunCommand(run + "virtual:rel,fast " + ShellQuoted(PELORIN_CLI) +
                                " fuses irc8 >out.txt 2>err.txt"),
            0);
  EXPECT_EQ(dir_.Read("rel/fuses.txt"), "low 0xE2 high 0xDD extended 0xFD lock 0xFF\n");
  // A plain file now stands where the board's directory should be. The command must refuse with 2,
  // and its message must hold the full path although the board value said just `file`.
  dir_.Write("file", "x");
  EXPECT_EQ(testing::RunCommand(run + "virtual:file,fast " + ShellQuoted(PELORIN_CLI) +
                                " info >out.txt 2>err.txt"),
            2);
  EXPECT_NE(Err().find(dir_.File("file")), std::string::npos) << Err();
}

}  // namespace
}  // namespace pelorin
