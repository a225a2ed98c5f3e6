// `cmake --install` of this build into a scratch prefix, and what it put
// there: the programs, the desktop entry and icons, the udev rule, the man
// page, and nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

std::string RulePath() {
  return std::string("lib/udev/rules.d/") + cli::kUdevRuleName;
}

TEST_F(Installed, PutsExactlyTheProgramsDesktopEntryIconsRuleAndManPage) {
  std::set<std::string> expected = {"bin/pelorin-cli", RulePath(),
                                    "share/man/man1/pelorin-cli.1.gz"};
  if (PELORIN_WITH_APP) {
    expected.insert({"bin/pelorin", "share/applications/pelorin.desktop",
                     "share/icons/hicolor/48x48/apps/pelorin.png",
                     "share/icons/hicolor/128x128/apps/pelorin.png",
                     "share/icons/hicolor/256x256/apps/pelorin.png"});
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

TEST_F(Installed, UdevRuleGivesTheSessionUserTheAdapterIdsAndNoWorldWritableMode) {
  std::istringstream rule(Read(RulePath()));
  ASSERT_FALSE(rule.str().empty()) << "no " << RulePath();
  std::set<int> products;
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
    EXPECT_EQ(matches["SUBSYSTEM"], "usb") << line;
    EXPECT_EQ(matches["ATTR{idVendor}"], "0403") << line;
    ASSERT_EQ(matches.count("ATTR{idProduct}"), 1u) << "every line names one chip: " << line;
    products.insert(std::stoi(matches["ATTR{idProduct}"], nullptr, 16));
    EXPECT_EQ(assigned["TAG+="], "uaccess") << line;
    EXPECT_EQ(assigned.count("GROUP="), 0u) << line;
  }
  EXPECT_EQ(products,
            std::set<int>(std::begin(usb::kFtdiProductIds), std::end(usb::kFtdiProductIds)));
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

TEST_F(Installed, DesktopEntryIsValidAndNamesTheInstalledProgramAndIcon) {
  if (!PELORIN_WITH_APP) GTEST_SKIP() << "built without the window";
  const std::string desktop = Path("share/applications/pelorin.desktop").string();
  std::string output;
  EXPECT_EQ(Run(ShellQuoted(PELORIN_DESKTOP_FILE_VALIDATE) + " " + ShellQuoted(desktop), &output),
            0);
  EXPECT_EQ(output, "");  // no warnings or hints either
  const std::string entry = Read("share/applications/pelorin.desktop");
  EXPECT_NE(entry.find("\nExec=pelorin\n"), std::string::npos);
  EXPECT_NE(entry.find("\nIcon=pelorin\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(Path("bin/pelorin")));

  // Each icon is a PNG of the size its folder says (width and height in the
  // IHDR chunk, bytes 16 to 23).
  for (int size : {48, 128, 256}) {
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
}

TEST_F(Installed, ManPageRendersWithoutWarningsAndCoversEveryCommandOfTheHelp) {
  std::string page;
  ASSERT_EQ(Run("gzip -dc " + ShellQuoted(Path("share/man/man1/pelorin-cli.1.gz").string()) +
                    " | " + ShellQuoted(PELORIN_GROFF) + " -man -Tascii -ww -P-cbou 2>" +
                    ShellQuoted(dir_.File("groff.err")),
                &page),
            0);
  EXPECT_EQ(dir_.Read("groff.err"), "");
  for (const char* section : {"NAME", "SYNOPSIS", "COMMANDS", "EXIT STATUS", "ENVIRONMENT"}) {
    EXPECT_NE(page.find(std::string("\n") + section + "\n"), std::string::npos) << section;
  }

  // The help's command lines ("  fuses bootloader16|irc8   write ...") each
  // appear in the man page as the head of their entry ("help" with its other
  // spellings after a comma).
  std::string help;
  ASSERT_EQ(Run(ShellQuoted(Path("bin/pelorin-cli").string()) + " --help", &help), 0);
  static const std::regex command_line(R"(\n  ([a-z]+(?: [^ ]+)*)  +[a-z])");
  int commands = 0;
  for (std::sregex_iterator it(help.begin(), help.end(), command_line), end; it != end; ++it) {
    const std::string head = (*it)[1];
    const std::size_t at = page.find("\n       " + head);
    ASSERT_NE(at, std::string::npos) << head;
    EXPECT_TRUE(std::string(",\n").find(page[at + 8 + head.size()]) != std::string::npos) << head;
    ++commands;
  }
  EXPECT_GE(commands, 5) << help;
}

}  // namespace
}  // namespace pelorin
