// `cmake --install` of this build into a scratch prefix, and what it put
// there: the programs and the boards' modules, the two desktop entries, the
// icons and the AppStream metainfo, the udev rule, the man pages, the
// licence, changelog and README (for each of the two Debian packages), the
// examples, and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/adapter_hint.h"
#include "tests/support/temp_dir.h"
#include "usb/ftdi_backend.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;
using testing::RunCommand;
using testing::ShellQuoted;

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunCommand(ShellQuoted(PELORIN_CMAKE) + " --install " +
                         ShellQuoted(PELORIN_BUILD_DIR) + " --prefix " + ShellQuoted(Prefix()) +
                         " >" + ShellQuoted(dir_.File("install.log")) + " 2>&1"),
              0)
        << dir_.Read("install.log");
  }
  std::string Prefix() const { return dir_.File("prefix"); }
  fs::path Path(const std::string& relative) const { return fs::path(Prefix()) / relative; }
  std::string Read(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Runs `command` with its standard output and error in one file; the status.
  int Run(const std::string& command, std::string* output) {
    const int status = RunCommand(command + " >" + ShellQuoted(dir_.File("run.txt")) + " 2>&1");
    *output = dir_.Read("run.txt");
    return status;
  }

  testing::TempDir dir_;
};

// The installed completion, run in bash as bash-completion runs it: what
// it offers for `line` (the cursor at its end), sorted, one a line; from
// `dir` as the working directory; its script and output in `scratch`.
std::string Completions(const std::string& prefix, const std::string& program,
                        const std::string& function, const std::string& line,
                        const std::string& dir, const testing::TempDir& scratch) {
  const std::string script =
      "source /usr/share/bash-completion/bash_completion\n"
      "source " +
      ShellQuoted(prefix + "/share/bash-completion/completions/" + program) +
      "\n"
      "COMP_LINE=" +
      ShellQuoted(line) +
      "; COMP_POINT=${#COMP_LINE}\n"
      "read -r -a COMP_WORDS <<<\"$COMP_LINE\"\n"
      "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" +
      function +
      "\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
  scratch.Write("complete.sh", script);
  RunCommand("cd " + ShellQuoted(dir) + " && PATH=" + ShellQuoted(prefix + "/bin") +
             ":$PATH bash " + ShellQuoted(scratch.File("complete.sh")) + " >" +
             ShellQuoted(scratch.File("out.txt")) + " 2>&1");
  return scratch.Read("out.txt");
}

std::string RulePath() {
  return std::string("lib/udev/rules.d/") + cli::kUdevRuleName;
}

// The icon theme's sizes the window's icon comes in, besides the SVG.
constexpr int kIconSizes[] = {16, 32, 48, 64, 128, 256};

std::string ModulePath(const std::string& board) {
  return std::string(PELORIN_MODULE_DIR) + "/pelorin-board-" + board + ".so";
}

TEST_F(Installed, PutsExactlyTheProgramsDesktopEntryIconsRuleManPagesDocsAndExamples) {
  std::set<std::string> expected = {"bin/pelorin-cli",
                                    "bin/pelorin-usb-board",
                                    ModulePath("real"),
                                    ModulePath("virtual"),
                                    RulePath(),
                                    "share/man/man1/pelorin-cli.1.gz",
                                    "share/man/man1/pelorin-usb-board.1.gz",
                                    "share/bash-completion/completions/pelorin-cli",
                                    "share/bash-completion/completions/pelorin-usb-board",
                                    "share/doc/pelorin/copyright",
                                    "share/doc/pelorin/changelog.gz",
                                    "share/doc/pelorin/README.md",
                                    "share/doc/pelorin-virtual-board/copyright",
                                    "share/doc/pelorin-virtual-board/changelog.gz",
                                    "share/pelorin/examples/echo.c",
                                    "share/pelorin/examples/echo.hex",
                                    "share/pelorin/examples/blink.c",
                                    "share/pelorin/examples/blink.hex"};
  if (PELORIN_WITH_APP) {
    expected.insert(
        {"bin/pelorin", "share/man/man1/pelorin.1.gz", "share/bash-completion/completions/pelorin",
         "share/applications/pelorin.desktop", "share/applications/pelorin-virtual-board.desktop",
         "share/metainfo/org.pelorin.Pelorin.metainfo.xml",
         "share/icons/hicolor/scalable/apps/pelorin.svg"});
    for (const int size : kIconSizes) {
      const std::string s = std::to_string(size);
      expected.insert("share/icons/hicolor/" + s + "x" + s + "/apps/pelorin.png");
    }
  }
  std::set<std::string> installed;
  for (const auto& entry : fs::recursive_directory_iterator(Prefix())) {
    if (entry.is_directory()) continue;
    const std::string relative = fs::relative(entry.path(), Prefix()).string();
    installed.insert(relative);
    EXPECT_EQ(entry.status().permissions() & fs::perms::others_write, fs::perms::none)
        << relative << " is world-writable";
  }
  EXPECT_EQ(installed, expected);
  std::string help;
  EXPECT_EQ(Run(ShellQuoted(Path("bin/pelorin-cli").string()) + " --help", &help), 0) << help;
}

// The installed program finds the installed modules, wherever the prefix is:
// it programs the virtual board, and reaches libftdi1 for the real one.
TEST_F(Installed, CommandLineFindsTheBoardsModulesUnderItsPrefix) {
  const std::string cli = ShellQuoted(Path("bin/pelorin-cli").string());
  std::string output;
  EXPECT_EQ(
      Run("PELORIN_BOARD=virtual:" + ShellQuoted(dir_.File("board")) + " " + cli + " fuses irc8",
          &output),
      0)
      << output;
  EXPECT_EQ(output, " ok \n");
  // No adapter on the build machine: the real board's module answers that
  // none is found, and nothing fails to load.
  EXPECT_EQ(Run("PELORIN_BOARD=real " + cli + " fuses irc8", &output), 1);
  EXPECT_NE(output.find("FT_Open - Device not found"), std::string::npos) << output;
  EXPECT_EQ(output.find("cannot load"), std::string::npos) << output;
}

// One rule line as (key, operator, value) triples: ATTR{idVendor} == 0403.
struct Assignment {
  std::string key, op, value;
};
std::vector<Assignment> RuleItems(const std::string& line) {
  static const std::regex item(
      R"re(\s*([A-Z_]+(?:\{[^}]*\})?)\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,|$))re");
  std::vector<Assignment> items;
  std::smatch m;
  std::string rest = line;
  while (!rest.empty() &&
         std::regex_search(rest, m, item, std::regex_constants::match_continuous)) {
    items.push_back({m[1], m[2], m[3]});
    rest = m.suffix();
  }
  EXPECT_EQ(rest, "") << "not udev rule syntax: " << line;
  return items;
}

TEST_F(Installed, UdevRuleGivesTheSessionUserTheAdapterAndItsTtyAndNoWorldWritableMode) {
  std::istringstream rule(Read(RulePath()));
  ASSERT_FALSE(rule.str().empty()) << "no " << RulePath();
  // The chip ids each kind of line names: the USB device's own attributes,
  // and for its serial port the attributes of the port's USB parent.
  std::map<std::string, std::set<int>> products;
  std::string line;
  while (std::getline(rule, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::map<std::string, std::string> matches, assigned;
    for (const Assignment& a : RuleItems(line)) {
      if (a.op == "==") {
        matches[a.key] = a.value;
      } else {
        assigned[a.key + a.op] = a.value;
      }
      if (a.key == "MODE") {
        EXPECT_EQ(std::stoi(a.value, nullptr, 8) & 0002, 0) << "world-writable: " << line;
      }
    }
    const std::string subsystem = matches["SUBSYSTEM"];
    ASSERT_TRUE(subsystem == "usb" || subsystem == "tty") << line;
    const std::string attr = subsystem == "usb" ? "ATTR" : "ATTRS";
    EXPECT_EQ(matches[attr + "{idVendor}"], "0403") << line;
    ASSERT_EQ(matches.count(attr + "{idProduct}"), 1u) << "every line names one chip: " << line;
    products[subsystem].insert(std::stoi(matches[attr + "{idProduct}"], nullptr, 16));
    EXPECT_EQ(assigned["TAG+="], "uaccess") << line;
    EXPECT_EQ(assigned.count("GROUP="), 0u) << line;
  }
  const std::set<int> ids(std::begin(usb::kFtdiProductIds), std::end(usb::kFtdiProductIds));
  EXPECT_EQ(products["usb"], ids);
  EXPECT_EQ(products["tty"], ids);
  // udev reads the rules from lib/udev/rules.d under /usr or /usr/local,
  // whatever the platform's library folder, in the order of their names; the
  // uaccess tag counts only when set before 73-seat-late.rules applies it.
  std::vector<std::string> rules;
  for (const auto& entry : fs::directory_iterator(Path("lib/udev/rules.d"))) {
    rules.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_LT(rules[0], "73-seat-late.rules");
  EXPECT_TRUE(rules[0].ends_with(".rules")) << rules[0];
}

// Both entries validate without a hint: "Pelorin" starts the window, and
// "Pelorin (virtual board)" starts it on the virtual board kept in the
// user's state folder.
TEST_F(Installed, DesktopEntriesAreValidAndNameTheInstalledProgramAndIcon) {
  if (!PELORIN_WITH_APP) GTEST_SKIP() << "built without the window";
  for (const char* name : {"pelorin", "pelorin-virtual-board"}) {
    const std::string desktop = Path(std::string("share/applications/") + name + ".desktop");
    std::string output;
    EXPECT_EQ(Run(ShellQuoted(PELORIN_DESKTOP_FILE_VALIDATE) + " " + ShellQuoted(desktop), &output),
              0)
        << name;
    EXPECT_EQ(output, "") << name;  // no warnings or hints either
    EXPECT_NE(Read(std::string("share/applications/") + name + ".desktop").find("\nIcon=pelorin\n"),
              std::string::npos)
        << name;
  }
  const std::string entry = Read("share/applications/pelorin.desktop");
  EXPECT_NE(entry.find("\nName=Pelorin\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=pelorin\n"), std::string::npos);
  const std::string virtual_entry = Read("share/applications/pelorin-virtual-board.desktop");
  EXPECT_NE(virtual_entry.find("\nName=Pelorin (virtual board)\n"), std::string::npos);
  EXPECT_NE(virtual_entry.find("\nExec=sh -c \"PELORIN_BOARD=virtual exec pelorin\"\n"),
            std::string::npos)
      << virtual_entry;
  EXPECT_TRUE(fs::exists(Path("bin/pelorin")));

  // Each icon is a PNG of the size its folder says (width and height in the
  // IHDR chunk, bytes 16 to 23).
  for (const int size : kIconSizes) {
    const std::string s = std::to_string(size);
    const std::string png = Read("share/icons/hicolor/" + s + "x" + s + "/apps/pelorin.png");
    ASSERT_GE(png.size(), 24u) << s;
    EXPECT_EQ(png.substr(1, 3), "PNG");
    auto be32 = [&png](std::size_t at) {
      return (static_cast<unsigned char>(png[at]) << 24) |
             (static_cast<unsigned char>(png[at + 1]) << 16) |
             (static_cast<unsigned char>(png[at + 2]) << 8) |
             static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), size);
    EXPECT_EQ(be32(20), size);
  }
  // The scalable one is the same drawing on the same square grid.
  const std::string svg = Read("share/icons/hicolor/scalable/apps/pelorin.svg");
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("viewBox=\"0 0 256 256\""), std::string::npos);
}

// Whether the rendered page has an entry headed `head` (".TP" item: indented,
// then a space or the end of the line). `head` holds no regex characters.
bool HasEntry(const std::string& page, const std::string& head) {
  return std::regex_search(page, std::regex("\n +" + head + "[ \n]"));
}

// Both man pages, rendered as man renders them.
class InstalledManPages : public Installed {
 protected:
  // The page as plain text; fails the test on any groff warning.
  std::string Page(const std::string& name) {
    std::string page;
    EXPECT_EQ(Run("gzip -dc " + ShellQuoted(Path("share/man/man1/" + name + ".1.gz").string()) +
                      " | " + ShellQuoted(PELORIN_GROFF) + " -man -Tascii -ww -P-cbou 2>" +
                      ShellQuoted(dir_.File("groff.err")),
                  &page),
              0);
    EXPECT_EQ(dir_.Read("groff.err"), "") << name;
    return page;
  }
  std::string Cli() const { return ShellQuoted(Path("bin/pelorin-cli").string()); }
  // The virtual board's options as its own refusal of an unknown one lists
  // them: "unplugged", "unplug-after=N", ...
  std::vector<std::string> BoardOptions() {
    std::string refusal;
    Run("PELORIN_BOARD=" + ShellQuoted("virtual:" + dir_.File("board") + ",no-such-option") + " " +
            Cli() + " fuses irc8",
        &refusal);
    std::smatch list;
    EXPECT_TRUE(std::regex_search(refusal, list, std::regex(R"(\(options: ([^)]*)\))"))) << refusal;
    std::vector<std::string> options;
    static const std::regex item("[^, ]+");
    const std::string text = list[1];
    for (std::sregex_iterator it(text.begin(), text.end(), item), end; it != end; ++it) {
      options.push_back(it->str());
    }
    EXPECT_GE(options.size(), 6u) << refusal;
    return options;
  }
};

TEST_F(Installed, TheCompletionOffersTheCommandsTheirOptionsAndTheRightFiles) {
  const fs::path here = dir_.path() / "files";
  fs::create_directories(here / "sub");
  for (const char* name : {"a.hex", "b.HEX", "c.bin", "notes.txt"})
    testing::WriteText(here / name, "");
  struct Case {
    const char* program;
    const char* line;
    const char* offered;
  } cases[] = {
      {"pelorin-cli", "pelorin-cli ",
       "adapters\neeprom\nerase\nflash\nfuses\nhelp\nimage\ninfo\nlisting\nlock\nmonitor\nread\nver"
       "ify\n"},
      {"pelorin-cli", "pelorin-cli f", "flash\nfuses\n"},
      // flash, verify and image read Intel HEX or a raw image; listing only HEX.
      {"pelorin-cli", "pelorin-cli flash ", "a.hex\nb.HEX\nc.bin\nsub\n"},
      {"pelorin-cli", "pelorin-cli -q flash --verify ", "a.hex\nb.HEX\nc.bin\nsub\n"},
      {"pelorin-cli", "pelorin-cli verify ", "a.hex\nb.HEX\nc.bin\nsub\n"},
      {"pelorin-cli", "pelorin-cli image ", "a.hex\nb.HEX\nc.bin\nsub\n"},
      {"pelorin-cli", "pelorin-cli listing ", "a.hex\nb.HEX\nsub\n"},
      {"pelorin-cli", "pelorin-cli flash a.hex ", "\n"},
      {"pelorin-cli", "pelorin-cli flash --v", "--verbose\n--verify\n"},
      {"pelorin-cli", "pelorin-cli read ", "a.hex\nb.HEX\nc.bin\nsub\n"},
      {"pelorin-cli", "pelorin-cli read x.hex --format ", "bin\nhex\n"},
      {"pelorin-cli", "pelorin-cli fuses ", "bootloader16\nirc8\nset\n"},
      {"pelorin-cli", "pelorin-cli fuses set --l", "--low\n"},
      {"pelorin-cli", "pelorin-cli eeprom write ", "a.hex\nb.HEX\nc.bin\nsub\n"},
      {"pelorin-cli", "pelorin-cli help v", "verify\n"},
      {"pelorin-usb-board", "pelorin-usb-board ", "sub\n"},
      {"pelorin-usb-board", "pelorin-usb-board sub -- pelorin-cli fl", "flash\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string function =
        std::string(c.program) == "pelorin-cli" ? "_pelorin_cli" : "_pelorin_usb_board";
    std::string script_function = function;
    if (function == "_pelorin_usb_board") {
      // The command after "--" completes through its own completion.
      script_function = "source " +
                        ShellQuoted(Prefix() + "/share/bash-completion/completions/pelorin-cli") +
                        "; " + function;
    }
    EXPECT_EQ(Completions(Prefix(), c.program, script_function, c.line, here.string(), dir_),
              c.offered);
  }
}

TEST_F(InstalledManPages, TheCommandLinePageCoversEveryCommandAndOptionOfTheHelp) {
  const std::string page = Page("pelorin-cli");
  for (const char* section :
       {"NAME", "SYNOPSIS", "COMMANDS", "EXIT STATUS", "ENVIRONMENT", "FILES"}) {
    EXPECT_NE(page.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  }

  // The help's command lines ("  fuses bootloader16|irc8   write ...") each
  // appear in the man page as the head of their entry ("help" with its other
  // spellings after a comma).
  std::string help;
  ASSERT_EQ(Run(Cli() + " --help", &help), 0);
  static const std::regex command_line(R"(\n  ([a-z]+(?: [^ \n]+)*)\n?  +[a-z])");
  int commands = 0;
  for (std::sregex_iterator it(help.begin(), help.end(), command_line), end; it != end; ++it) {
    const std::string head = (*it)[1];
    ++commands;
    const std::size_t at = page.find("\n       " + head);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no entry for " << head;
      continue;
    }
    EXPECT_TRUE(std::string(",\n").find(page[at + 8 + head.size()]) != std::string::npos) << head;
  }
  EXPECT_GE(commands, 5) << help;
  // Every option the help names ("--listing", "-h", ...) is in the page.
  static const std::regex option(R"((^|[\s\[|(])(--?[a-z][a-z-]*))");
  for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it) {
    EXPECT_NE(page.find((*it)[2]), std::string::npos) << (*it)[2];
  }
  // The boards: the default's explicit name and each virtual board option.
  EXPECT_NE(page.find("real"), std::string::npos);
  for (const std::string& name : BoardOptions()) {
    EXPECT_TRUE(HasEntry(page, name)) << name;
  }
}

TEST_F(InstalledManPages, TheBusPageAndTheReadmeNameEveryOptionTheBusHelpLists) {
  std::string help;
  ASSERT_EQ(Run(ShellQuoted(Path("bin/pelorin-usb-board").string()) + " --help", &help), 0);
  // "  bus options: unplugged, unplug-after=N, ...\n  board options: fast, ...".
  const std::size_t from = help.find("bus options:");
  const std::size_t to = help.find("\n  a relative DIR");
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << help;
  std::string lists = help.substr(from, to - from);
  for (const char* heading : {"bus options:", "board options:"}) {
    lists.replace(lists.find(heading), std::string(heading).size(), ",");
  }
  std::vector<std::string> options;
  static const std::regex item("[^,\\s]+");
  for (std::sregex_iterator it(lists.begin(), lists.end(), item), end; it != end; ++it) {
    options.push_back(it->str());
  }
  EXPECT_GE(options.size(), 15u) << help;
  const std::string page = Page("pelorin-usb-board");
  const std::string readme = Read("share/doc/pelorin/README.md");
  const std::string bus_part = readme.substr(readme.find("pelorin-usb-board DIR[,option...]"));
  for (const std::string& option : options) {
    EXPECT_TRUE(HasEntry(page, option)) << option;
    EXPECT_NE(bus_part.find("`" + option + "`"), std::string::npos) << option;
  }
  // And the help lists every option of the board's (the bus's own among them).
  for (const std::string& option : BoardOptions()) {
    EXPECT_NE(std::find(options.begin(), options.end(), option), options.end()) << option;
  }
}

TEST_F(InstalledManPages, TheWindowPageSaysEachTabTheSettingsFileTheEnvironmentAndTheRule) {
  if (!PELORIN_WITH_APP) GTEST_SKIP() << "built without the window";
  const std::string page = Page("pelorin");
  for (const char* section : {"NAME", "SYNOPSIS", "TABS", "ENVIRONMENT", "FILES"}) {
    EXPECT_NE(page.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  }
  for (const char* tab : {"Start", "Fuses", "Flash", "Terminal"}) {
    EXPECT_TRUE(HasEntry(page, tab)) << tab;
  }
  for (const char* text :
       {"PELORIN_BOARD", "PELORIN_COMn", "PELORIN_SETTINGS", "$XDG_CONFIG_HOME/pelorin/Pelorin.ini",
        "~/.config/pelorin/Pelorin.ini", "virtual-board", "60-pelorin.rules", "uaccess", "dialout",
        "share/pelorin/examples", "real"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  for (const std::string& name : BoardOptions()) {
    EXPECT_NE(page.find(name), std::string::npos) << name;
  }
}

// The licence: the repository's LICENSE, given in Debian's machine-readable
// copyright format, and a changelog whose entry is this version's.
// The metainfo validates (appstreamcli, without the network) and names the
// launchable entry, the licence, screenshots and a content rating.
TEST_F(Installed, MetainfoValidatesForSoftwareCentres) {
  if (!PELORIN_WITH_APP) GTEST_SKIP() << "built without the window";
  const std::string path = Path("share/metainfo/org.pelorin.Pelorin.metainfo.xml");
  std::string output;
  EXPECT_EQ(
      Run(ShellQuoted(PELORIN_APPSTREAMCLI) + " validate --no-net " + ShellQuoted(path), &output),
      0)
      << output;
  const std::string metainfo = Read("share/metainfo/org.pelorin.Pelorin.metainfo.xml");
  for (const char* part :
       {"<id>org.pelorin.Pelorin</id>", "<project_license>MIT</project_license>",
        "<launchable type=\"desktop-id\">pelorin.desktop</launchable>",
        "<content_rating type=\"oars-1.1\"/>", "docs/screenshots/terminal.png</image>",
        "<release version=\"" PELORIN_VERSION "\""}) {
    EXPECT_NE(metainfo.find(part), std::string::npos) << part;
  }
}

TEST_F(Installed, CopyrightFileGivesTheLicenceOfEveryFileInDebiansFormat) {
  const std::string copyright = Read("share/doc/pelorin/copyright");
  EXPECT_TRUE(copyright.starts_with(
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
  EXPECT_NE(copyright.find("\nFiles: *\nCopyright: "), std::string::npos);
  EXPECT_NE(copyright.find("\nLicense: Expat\n"), std::string::npos);
  // The programs that link libsimavr, as combined works under the GPL-3+.
  static const std::regex virtual_board(
      R"(\nFiles: [^\n]*sim/\*[^\n]*\nCopyright: [^\n]+\nLicense: Expat and GPL-3\+\n)");
  EXPECT_TRUE(std::regex_search(copyright, virtual_board)) << copyright;
  EXPECT_NE(copyright.find("pelorin-board-virtual.so"), std::string::npos);
  EXPECT_NE(copyright.find("/usr/share/common-licenses/GPL-3"), std::string::npos);
  EXPECT_EQ(Read("share/doc/pelorin-virtual-board/copyright"), copyright);
  static const std::regex contact(R"(\nUpstream-Contact: [^<\n]+ <[^@>\n]+@[^>\n]+>\n)");
  EXPECT_TRUE(std::regex_search(copyright, contact)) << copyright;

  // The licence paragraph, its lines unindented and " ." as empty lines, is
  // LICENSE's permission notice word for word.
  const std::string licence = testing::ReadText(fs::path(PELORIN_SOURCE_DIR) / "LICENSE");
  const std::size_t from = licence.find("Permission is hereby granted");
  ASSERT_NE(from, std::string::npos);
  const std::size_t paragraph = copyright.rfind("\nLicense: Expat\n") + 1;
  std::istringstream lines(copyright.substr(paragraph + 15));
  std::string given, line;
  while (std::getline(lines, line) && line.starts_with(" "))
    given += (line == " ." ? "" : line.substr(1)) + "\n";
  EXPECT_EQ(given, licence.substr(from));

  std::string changelog;
  ASSERT_EQ(
      Run("gzip -dc " + ShellQuoted(Path("share/doc/pelorin/changelog.gz").string()), &changelog),
      0);
  // The Debian changelog: the project's version and the package's revision.
  EXPECT_TRUE(changelog.starts_with("pelorin (" PELORIN_VERSION "-1) ")) << changelog;
}

// The examples of the quick start, from the installed folder: the sources as
// they are in the repository, and HEX files the installed tool reads.
TEST_F(Installed, ExamplesAreTheSourcesAndHexFilesTheInstalledToolReads) {
  for (const char* name : {"echo", "blink"}) {
    const std::string base = std::string("share/pelorin/examples/") + name;
    EXPECT_EQ(Read(base + ".c"), testing::ReadText(fs::path(PELORIN_SOURCE_DIR) / "examples" /
                                                   (std::string(name) + ".c")));
    std::string out;
    EXPECT_EQ(Run(ShellQuoted(Path("bin/pelorin-cli").string()) + " image " +
                      ShellQuoted(Path(base + ".hex").string()) + " " +
                      ShellQuoted(dir_.File(std::string(name) + ".bin")),
                  &out),
              0)
        << out;
    EXPECT_TRUE(std::regex_match(out, std::regex("top 0x0[0-9A-F]{4}\n"))) << out;
  }
}

}  // namespace
}  // namespace pelorin
