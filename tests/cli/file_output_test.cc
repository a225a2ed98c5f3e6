// What every pelorin-cli command that writes a file (`read`, `eeprom read`,
// `image`) does with FILE, as whole processes on a virtual board: the one
// file writer's rules, seen from the outside.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace pelorin {
namespace {

namespace fs = std::filesystem;
using testing::RunCommand;
using testing::ShellQuoted;
using namespace std::string_literals;

const std::string kVictim = "another file's text\n";
const std::string kOld = "FILE before\n";

// The names in `folder`, hidden ones included.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

// A 16 KiB pattern at the start of the flash, so that every form of the
// read-back is larger than a few KiB.
std::string PatternFlash() {
  std::string flash(131072, '\xFF');
  for (int i = 0; i < 16384; ++i) flash[i] = static_cast<char>(i * 7 + 3);
  return flash;
}

class FileOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "board");
    dir_.Write("board/flash.bin", PatternFlash());
    dir_.Write("w.hex", ":100100000C945C000C9479000C9479000C947900A8\r\n:00000001FF\r\n");
  }
  // The command line that runs pelorin-cli `args` on the board, its output
  // in out.txt and err.txt.
  std::string CliLine(const std::string& args) const {
    return "PELORIN_BOARD=" + ShellQuoted("virtual:" + dir_.File("board") + ",fast") + " " +
           ShellQuoted(PELORIN_CLI) + " -q " + args + " >" + ShellQuoted(dir_.File("out.txt")) +
           " 2>" + ShellQuoted(dir_.File("err.txt"));
  }
  std::string Err() const { return dir_.Read("err.txt"); }
  bool BoardWasRead() const { return fs::exists(dir_.path() / "board/events.log"); }

  testing::TempDir dir_;
};

// Each command's FILE in each of the places a careless writer spoils: the
// exit status and reason, FILE and the other file as they were, no
// temporary left beside FILE, and the board not read where the refusal
// can be known first.
TEST_F(FileOutput, EachCommandRefusesOrFailsWithoutTouchingFileOrAnotherFile) {
  const bool root = ::geteuid() == 0;
  const bool namespaces = testing::SmallDisksWork();
  struct Command {
    const char* name;
    std::string args;  // FILE for the path
    bool reads_board;
  } commands[] = {
      {"read", "read FILE", true},
      {"read, raw", "read --format bin FILE", true},
      {"eeprom read", "eeprom read FILE", true},
      {"image", "image " + ShellQuoted(dir_.File("w.hex")) + " FILE", false},
  };
  enum class Kind { kCharDevice, kFifo, kLink, kFolder, kPlanted, kMissing, kReadOnly, kLimit };
  struct Case {
    const char* what;
    Kind kind;
    int status;
    const char* reason;  // after "cannot write 'FILE': "; nothing when it works
    bool known_first;    // refused before the board is read
  } cases[] = {
      {"a character device", Kind::kCharDevice, 2, "it exists and is not a regular file", true},
      {"a FIFO", Kind::kFifo, 2, "it exists and is not a regular file", true},
      {"a link to another file", Kind::kLink, 2, "it is a symbolic link", true},
      {"a folder", Kind::kFolder, 2, "it exists and is not a regular file", true},
      // The names a writer might pick for its temporary, planted as links
      // to the other file: skipped, never opened.
      {"planted temporary names", Kind::kPlanted, 0, nullptr, false},
      {"in a missing folder", Kind::kMissing, 2, "No such file or directory", true},
      {"in a read-only folder", Kind::kReadOnly, 2,
       root ? "Read-only file system" : "Permission denied", true},
      {"past the file size limit", Kind::kLimit, 2, "File too large", false},
  };
  int number = 0;
  for (const Command& command : commands) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(command.name) + ", FILE " + c.what);
      if (c.kind == Kind::kCharDevice && !root) continue;  // mknod needs root
      if (c.kind == Kind::kReadOnly && root && !namespaces) continue;
      const fs::path folder = dir_.path() / ("case" + std::to_string(++number));
      fs::create_directory(folder);
      const std::string victim = (folder / "victim.txt").string();
      testing::WriteText(victim, kVictim);
      fs::path file = folder / "out.hex";
      std::string before_command;
      // How the command line runs: as it is, or inside another shell.
      std::function<std::string(const std::string&)> wrap = [](const std::string& line) {
        return line;
      };
      switch (c.kind) {
        case Kind::kCharDevice:
          // A scratch node of its own with /dev/null's numbers, never /dev's.
          ASSERT_EQ(::mknod(file.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
          break;
        case Kind::kFifo:
          ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
          wrap = [](const std::string& line) { return "timeout 20 sh -c " + ShellQuoted(line); };
          break;
        case Kind::kLink:
          fs::create_symlink("victim.txt", file);
          break;
        case Kind::kFolder:
          fs::create_directory(file);
          break;
        case Kind::kPlanted:
          testing::WriteText(file, kOld);
          for (const char* name : {"out.hex.part", "out.hex.tmp", ".out.hex.tmp", "out.hex~"})
            fs::create_symlink("victim.txt", folder / name);
          break;
        case Kind::kMissing:
          file = folder / "none" / "out.hex";
          break;
        case Kind::kReadOnly:
          testing::WriteText(file, kOld);
          if (root) {
            const std::string at = ShellQuoted(folder.string());
            wrap = [at](const std::string& line) {
              return "unshare -m sh -c " +
                     ShellQuoted("mount --bind " + at + " " + at + " && mount -o remount,ro,bind " +
                                 at + " " + at + " && " + line);
            };
          } else {
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
          }
          break;
        case Kind::kLimit:
          testing::WriteText(file, kOld);
          // 4 KiB; SIGXFSZ at its default, as a shell leaves it.
          wrap = [](const std::string& line) {
            return "bash -c " + ShellQuoted("ulimit -f 4; " + line);
          };
          break;
      }
      const std::set<std::string> names = Names(folder);
      struct stat node_before {};
      ::lstat(file.c_str(), &node_before);
      fs::remove(dir_.path() / "board/events.log");

      std::string args = command.args;
      args.replace(args.find("FILE"), 4, ShellQuoted(file.string()));
      EXPECT_EQ(RunCommand(wrap(CliLine(args))), c.status) << Err();
      if (c.kind == Kind::kReadOnly && !root) fs::permissions(folder, fs::perms::owner_all);

      if (c.reason != nullptr) {
        EXPECT_EQ(Err(), "pelorin-cli: cannot write '" + file.string() + "': " + c.reason + "\n");
        if (c.known_first) {
          EXPECT_FALSE(BoardWasRead());
        }
      } else {
        EXPECT_EQ(Err(), "");
      }
      if (command.reads_board && !c.known_first) {
        EXPECT_TRUE(BoardWasRead());
      }
      // The other file, FILE and the folder as they were (no temporary),
      // but for a FILE written.
      EXPECT_EQ(testing::ReadText(victim), kVictim);
      std::set<std::string> expected = names;
      EXPECT_EQ(Names(folder), expected);
      struct stat node_after {};
      ::lstat(file.c_str(), &node_after);
      switch (c.kind) {
        case Kind::kCharDevice:
          EXPECT_TRUE(S_ISCHR(node_after.st_mode));
          EXPECT_EQ(node_after.st_rdev, node_before.st_rdev);
          break;
        case Kind::kFifo:
          EXPECT_TRUE(S_ISFIFO(node_after.st_mode));
          break;
        case Kind::kLink:
          EXPECT_TRUE(S_ISLNK(node_after.st_mode));
          break;
        case Kind::kFolder:
          EXPECT_TRUE(S_ISDIR(node_after.st_mode));
          EXPECT_TRUE(fs::is_empty(file));
          break;
        case Kind::kPlanted:
          EXPECT_TRUE(S_ISREG(node_after.st_mode));
          EXPECT_NE(testing::ReadText(file), kOld);  // written, through none of the plants
          for (const char* name : {"out.hex.part", "out.hex.tmp", ".out.hex.tmp", "out.hex~"})
            EXPECT_TRUE(fs::is_symlink(folder / name)) << name;
          break;
        case Kind::kMissing:
          EXPECT_FALSE(fs::exists(folder / "none"));
          break;
        case Kind::kReadOnly:
        case Kind::kLimit:
          EXPECT_EQ(testing::ReadText(file), kOld);
          break;
      }
    }
  }
}

// On a disk that is full (a small tmpfs filled up, in a mount namespace of
// its own): each command fails with the disk's reason, FILE keeps what it
// held and no temporary is left, for the HEX and the raw forms.
TEST_F(FileOutput, OnAFullDiskEachCommandFailsAndFileKeepsWhatItHeld) {
  if (!testing::SmallDisksWork()) GTEST_SKIP() << "needs root for a mount namespace";
  for (const std::string& args : {"read "s, "read --format bin "s, "eeprom read "s,
                                  "image " + ShellQuoted(dir_.File("w.hex")) + " "}) {
    SCOPED_TRACE(args);
    const fs::path disk = dir_.path() / "disk";
    fs::create_directory(disk);
    const fs::path seen = dir_.path() / "seen";
    fs::remove_all(seen);
    fs::create_directory(seen);
    const std::string file = (disk / "out.hex").string();
    const std::string at = ShellQuoted(disk.string());
    const std::string script =
        "cd " + at +
        " && printf 'FILE before\\n' > out.hex && (head -c 1M /dev/zero > filler; "
        "true) 2>/dev/null && " +
        CliLine(args + ShellQuoted(file)) + "; echo $? > " +
        ShellQuoted((seen / "status").string()) + "; cat out.hex > " +
        ShellQuoted((seen / "file").string()) + "; ls -A > " +
        ShellQuoted((seen / "names").string());
    ASSERT_EQ(testing::RunOnSmallDisk(disk, 64, script), 0);
    EXPECT_EQ(testing::ReadText(seen / "status"), "2\n");
    EXPECT_EQ(Err(), "pelorin-cli: cannot write '" + file + "': No space left on device\n");
    EXPECT_EQ(testing::ReadText(seen / "file"), kOld);
    EXPECT_EQ(testing::ReadText(seen / "names"), "filler\nout.hex\n");
  }
}

// A disk that takes the bytes and fails later, at the sync or at the close
// (a disk that cannot write back, a network file system that is full): each
// command fails with that reason, FILE keeps what it held, nothing is left
// beside it. The failures come from a preload library of the tests'
// (support/posix/failing_files.c) on the files of FILE's folder only.
TEST_F(FileOutput, ASyncOrCloseThatFailsFailsTheCommandAndFileKeepsWhatItHeld) {
  struct Case {
    const char* calls;  // PELORIN_FAILING_CALLS
    const char* reason;
  } cases[] = {
      {"fsync", "Input/output error"},
      {"close", "Input/output error"},
      // Only the first 512 bytes reach the file: renamed over FILE, a short
      // read-back would stand where the old one was.
      {"full-close", "No space left on device"},
  };
  int number = 0;
  for (const char* args : {"read", "read --format bin", "eeprom read"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(args) + ", failing " + c.calls);
      const fs::path folder = dir_.path() / ("case" + std::to_string(++number));
      fs::create_directory(folder);
      const std::string file = (folder / "out.hex").string();
      testing::WriteText(file, kOld);
      fs::remove(dir_.path() / "board/events.log");
      const std::string line = "LD_PRELOAD=" + ShellQuoted(PELORIN_FAILING_FILES_LIBRARY) +
                               " PELORIN_FAILING_FILES=" + ShellQuoted(folder.string() + "/*") +
                               " PELORIN_FAILING_CALLS=" + c.calls + " " +
                               CliLine(std::string(args) + " " + ShellQuoted(file));
      EXPECT_EQ(RunCommand(line), 2) << Err();
      EXPECT_EQ(Err(), "pelorin-cli: cannot write '" + file + "': " + c.reason + "\n");
      EXPECT_TRUE(BoardWasRead());
      const std::string now = testing::ReadText(file);
      EXPECT_TRUE(now == kOld) << "FILE now holds " << now.size() << " bytes";
      EXPECT_EQ(Names(folder), std::set<std::string>{"out.hex"});
    }
  }
  // The library fails nothing outside the pattern: the same command into
  // another folder writes its file.
  const std::string other = dir_.File("other.hex");
  ASSERT_EQ(
      RunCommand("LD_PRELOAD=" + ShellQuoted(PELORIN_FAILING_FILES_LIBRARY) +
                 " PELORIN_FAILING_FILES=" + ShellQuoted((dir_.path() / "case1").string() + "/*") +
                 " PELORIN_FAILING_CALLS=full-close " + CliLine("read " + ShellQuoted(other))),
      0)
      << Err();
  EXPECT_GT(dir_.Read("other.hex").size(), 512u);
}

// FILE replaced keeps its permission bits; a new one gets the umask's.
TEST_F(FileOutput, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
  for (const std::string& args :
       {"read "s, "eeprom read "s, "image " + ShellQuoted(dir_.File("w.hex")) + " "}) {
    SCOPED_TRACE(args);
    const std::string kept = dir_.Write("kept.hex", kOld);
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    ASSERT_EQ(RunCommand(CliLine(args + ShellQuoted(kept))), 0) << Err();
    EXPECT_NE(dir_.Read("kept.hex"), kOld);
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const std::string fresh = dir_.File("fresh.hex");
    fs::remove(fresh);
    ASSERT_EQ(RunCommand("umask 027 && " + CliLine(args + ShellQuoted(fresh))), 0) << Err();
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  }
}

// "-" is standard output: the same bytes as a file, the result line on
// standard error.
TEST_F(FileOutput, ADashWritesTheFileToStandardOutput) {
  struct Case {
    std::string args;  // FILE for the path
    const char* result;
  } cases[] = {
      {"read FILE", "top 0x03FFF\n"},
      {"read --format bin FILE", "top 0x03FFF\n"},
      {"eeprom read FILE", "eeprom read: 4096 bytes\n"},
      {"image " + ShellQuoted(dir_.File("w.hex")) + " FILE", "top 0x0010F\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::string to_file = c.args;
    to_file.replace(to_file.find("FILE"), 4, ShellQuoted(dir_.File("file")));
    ASSERT_EQ(RunCommand(CliLine(to_file)), 0) << Err();
    EXPECT_EQ(dir_.Read("out.txt"), c.result);
    std::string to_dash = c.args;
    to_dash.replace(to_dash.find("FILE"), 4, "-");
    ASSERT_EQ(RunCommand(CliLine(to_dash)), 0) << Err();
    EXPECT_TRUE(dir_.Read("out.txt") == dir_.Read("file"));
    EXPECT_EQ(Err(), c.result);
    EXPECT_FALSE(fs::exists(dir_.path() / "-"));
  }
}

// With --json standard output holds the object: "-" is refused before the
// board is read, and standard output holds the object alone.
TEST_F(FileOutput, ADashWithJsonIsRefusedBeforeTheBoardIsRead) {
  for (const char* args : {"read - --json", "eeprom read - --json"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(RunCommand(CliLine(args)), 2) << Err();
    EXPECT_EQ(Err(),
              "pelorin-cli: cannot write '-': standard output holds the JSON object (--json); "
              "name a file\n");
    const std::string out = dir_.Read("out.txt");
    EXPECT_TRUE(out.starts_with("{") && out.ends_with("}\n")) << out;
    EXPECT_NE(out.find("\"exit_status\": 2"), std::string::npos) << out;
    EXPECT_FALSE(BoardWasRead());
  }
}

// A stop while the board is read: FILE as it was, nothing beside it; a
// second signal, which ends the program at once, takes the temporary along.
TEST_F(FileOutput, ASigintMidReadLeavesFileAsItWas) {
  for (const char* action : {"read", "eeprom"}) {
    for (int signals : {1, 2}) {
      SCOPED_TRACE(std::string(action) + ", " + std::to_string(signals) + " SIGINT");
      const fs::path folder =
          dir_.path() / (std::string(action) + "-out" + std::to_string(signals));
      fs::create_directory(folder);
      const std::string file = (folder / "flash.hex").string();
      testing::WriteText(file, kOld);
      fs::remove(dir_.path() / "board/events.log");
      std::vector<std::string> argv = {PELORIN_CLI, "-q", action, file};
      if (std::string(action) == "eeprom") argv = {PELORIN_CLI, "-q", "eeprom", "read", file};
      // In real time: a read of some seconds, stopped as soon as it began.
      testing::ChildProcess cli(argv, {"PELORIN_BOARD=virtual:" + dir_.File("board")},
                                dir_.File("out.txt"), dir_.File("err.txt"));
      ASSERT_TRUE(cli.started());
      ASSERT_TRUE(testing::WaitUntil(
          [&] {
            return testing::ReadText(dir_.path() / "board/events.log").starts_with("enable\n");
          },
          20000));
      for (int i = 0; i < signals; ++i) {
        // One at a time: a signal sent while the same one waits is lost.
        ASSERT_TRUE(testing::WaitUntil([&] { return !cli.Pending(SIGINT); }, 20000));
        cli.Signal(SIGINT);
      }
      EXPECT_EQ(cli.Wait(), 130);
      if (signals == 1) {
        EXPECT_NE(Err().find("SIGINT"), std::string::npos) << Err();
      }
      EXPECT_EQ(testing::ReadText(file), kOld);
      EXPECT_EQ(Names(folder), std::set<std::string>{"flash.hex"});
    }
  }
}

}  // namespace
}  // namespace pelorin
