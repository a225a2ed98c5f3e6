// The state directory: what a new board holds, what survives, what is refused.
#include "sim/board_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "isp/line_image.h"
#include "sim/virtual_backend.h"
#include "tests/sim/board_fixture.h"
#include "usb/backend.h"

namespace pelorin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using BoardState = IspBoardTest;

TEST_F(BoardState, ANewBoardIsReadyForUseOrFactoryFresh) {
  struct Case {
    const char* options;
    const char* fuses;
  } cases[] = {
      {"fast", "low 0xFF high 0xDC extended 0xFD lock 0xFF\n"},
      {"fast,factory", "low 0x62 high 0x99 extended 0xFF lock 0xFF\n"},
  };
  for (const Case& c : cases) {
    MakeBoard(c.options);
    EXPECT_EQ(ReadText(File(sim::kFusesFile)), c.fuses);
    EXPECT_EQ(ReadBytes(File(sim::kFlashFile)), Bytes(sim::kFlashBytes, 0xFF));
    EXPECT_EQ(ReadBytes(File(sim::kEepromFile)), Bytes(sim::kEepromBytes, 0xFF));
    EXPECT_EQ(ReadText(File(sim::kEventsFile)), "");
  }
}

TEST_F(BoardState, FlashAndFusesSurviveIntoTheNextBoardOnTheDirectory) {
  MakeBoard();
  EnterProgrammingMode();
  SendPage(2, Bytes(256, 0x5A));
  Wait(20);
  Instruction(0xAC, 0xA0, 0xE2, 0xE2);
  Wait(10);
  Release();
  usb::InstallAdapterBackend(usb::MakeAbsentAdapterBackend());  // lets go of the directory

  std::string error;
  auto next = sim::MakeVirtualAdapterBackend(dir_->path().string() + ",fast,factory", &error);
  ASSERT_TRUE(next) << error;
  const sim::VirtualBoard& again = *sim::ActiveVirtualBoard();
  EXPECT_EQ(again.fuses(), (sim::Fuses{0xE2, 0xDC, 0xFD, 0xFF}));  // `factory` is for new boards
  EXPECT_EQ(again.flash()[2 * 256], 0x5A);
  EXPECT_EQ(again.flash()[2 * 256 - 1], 0xFF);
  EXPECT_EQ(Lines(ReadText(File(sim::kEventsFile))),
            (std::vector<std::string>{"enable", "page 0x0100", "fuse low 0xE2", "release"}));
}

TEST_F(BoardState, TheDirectoryIsHeldForTheBoardsWholeLifeAndASecondBoardIsToldWhoHoldsIt) {
  MakeBoard();
  const Bytes flash = ReadBytes(File(sim::kFlashFile));
  std::string error;
  EXPECT_EQ(sim::MakeVirtualAdapterBackend(dir_->path().string() + ",fast", &error), nullptr);
  EXPECT_NE(error.find(dir_->path().string() + ": the virtual board is in use by process " +
                       std::to_string(::getpid())),
            std::string::npos)
      << error;
  EXPECT_EQ(ReadBytes(File(sim::kFlashFile)), flash);  // the refused board touched nothing

  usb::InstallAdapterBackend(usb::MakeAbsentAdapterBackend());
  EXPECT_NE(sim::MakeVirtualAdapterBackend(dir_->path().string() + ",fast", &error), nullptr)
      << error;
}

TEST_F(BoardState, ADamagedFileIsReportedByNameAndLeftAlone) {
  struct Case {
    const char* file;
    std::string content;
  } cases[] = {
      {sim::kFusesFile, "low 0xFF high 0xDC\n"},
      {sim::kFusesFile, "low 0xFF high 0xDC extended 0xFD lock 0xFF extra\n"},
      {sim::kFlashFile, std::string(1000, '\xFF')},
      {sim::kEepromFile, std::string(4097, '\xFF')},
      {sim::kEventsFile, "enable\nhello\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 40));
    TempDir dir;
    WriteText(dir.path() / c.file, c.content);
    std::string error;
    EXPECT_EQ(sim::MakeVirtualAdapterBackend(dir.path().string() + ",fast", &error), nullptr);
    EXPECT_NE(error.find((dir.path() / c.file).string()), std::string::npos) << error;
    EXPECT_EQ(ReadText(dir.path() / c.file), c.content);
  }
}

TEST_F(BoardState, BitsTheChipDoesNotHaveReadAsOneWhateverAHandEditedFusesLineHolds) {
  struct Case {
    const char* line;
    sim::Fuses chip;  // as the board holds them and the chip reads them out
  } cases[] = {
      {"low 0xFF high 0xDC extended 0x05 lock 0x3F\n", {0xFF, 0xDC, 0xFD, 0xFF}},
      {"low 0x00 high 0x00 extended 0x00 lock 0x00\n", {0x00, 0x00, 0xF8, 0xC0}},
      {"low 0x62 high 0x99 extended 0xFC lock 0xFE\n", {0x62, 0x99, 0xFC, 0xFE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MakeBoard();
    usb::InstallAdapterBackend(usb::MakeAbsentAdapterBackend());
    WriteText(File(sim::kFusesFile), c.line);
    std::string error;
    auto backend = sim::MakeVirtualAdapterBackend(dir_->path().string() + ",fast", &error);
    ASSERT_TRUE(backend) << error;
    usb::InstallAdapterBackend(std::move(backend));
    board().StopSteadyClock();
    EXPECT_EQ(board().fuses(), c.chip);
    if (c.chip.low == 0x00) continue;  // no clock: the chip does not answer
    EnterProgrammingMode();
    EXPECT_EQ(Instruction(0x50, 0x08, 0x00, 0x00)[3], c.chip.extended);
    EXPECT_EQ(Instruction(0x58, 0x00, 0x00, 0x00)[3], c.chip.lock);
    EXPECT_EQ(ReadText(File(sim::kFusesFile)), c.line);  // read, never rewritten
  }
}

TEST_F(BoardState, AStateFileThatCannotBeReadAtAnOpenIsToldOnceBeforeTheBoxes) {
  MakeBoard();
  std::filesystem::remove(File(sim::kFlashFile));
  // A burst ends at its failed open.
  const std::vector<std::string> boxes = {"FT_Open - Device not opened..."};
  std::vector<std::string> expected = {"virtual board: " + File(sim::kFlashFile).string() +
                                       ": cannot be read: No such file or directory"};
  expected.insert(expected.end(), boxes.begin(), boxes.end());
  isp::DriveResetLine(0);
  EXPECT_EQ(boxes_.texts(), expected);
  isp::DriveResetLine(1);  // the same reason: told no more
  expected.insert(expected.end(), boxes.begin(), boxes.end());
  EXPECT_EQ(boxes_.texts(), expected);
}

TEST(BoardDirectory, OnlyANewEmptyOrBoardsOwnDirectoryOfThisUserIsTaken) {
  namespace fs = std::filesystem;
  TempDir top;
  const fs::path base = top.path();
  // The relative names are tried from an empty working directory of the
  // test's own, so nothing that happens to be where the test starts counts.
  TempDir here;
  const fs::path started_in = fs::current_path();
  fs::current_path(here.path());
  struct Case {
    const char* what;
    std::string dir;
    void (*prepare)(const fs::path& dir);
    const char* refusal;  // part of the message, or null when taken
  } cases[] = {
      {"new", (base / "new/board").string(), nullptr, nullptr},
      {"empty", (base / "empty").string(), [](const fs::path& d) { fs::create_directory(d); },
       nullptr},
      {"a board's", (base / "old").string(),
       [](const fs::path& d) {
         fs::create_directory(d);
         WriteText(d / sim::kEventsFile, "enable\n");
       },
       nullptr},
      {"shared with the sticky bit", (base / "sticky").string(),
       [](const fs::path& d) {
         fs::create_directory(d);
         ::chmod(d.c_str(), 01777);
       },
       nullptr},
      {"someone's files", (base / "docs").string(),
       [](const fs::path& d) {
         fs::create_directory(d);
         WriteText(d / "notes.txt", "mine\n");
       },
       "neither empty nor a virtual board's directory"},
      {"the root", "/", nullptr, "/: "},
      {"writable by others", (base / "open").string(),
       [](const fs::path& d) {
         fs::create_directory(d);
         ::chmod(d.c_str(), 0777);
       },
       "writable by others (mode 0777) and without the sticky bit"},
      {"writable by the group", (base / "group").string(),
       [](const fs::path& d) {
         fs::create_directory(d);
         ::chmod(d.c_str(), 0775);
       },
       "writable by others (mode 0775)"},
      // Taken from the working directory.
      {"relative", "board", nullptr, nullptr},
      {"led by a blank", " " + (base / "blank").string(), nullptr,
       "(it begins with a blank, which would be part of its name)"},
      {"a file", (base / "file").string(), [](const fs::path& d) { WriteText(d, "x"); },
       "not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.prepare != nullptr) c.prepare(c.dir);
    std::string error;
    auto backend = sim::MakeVirtualAdapterBackend(c.dir + ",fast", &error);
    if (c.refusal == nullptr) {
      EXPECT_NE(backend, nullptr) << error;
      EXPECT_EQ(ReadText(fs::path(c.dir) / sim::kFusesFile),
                "low 0xFF high 0xDC extended 0xFD lock 0xFF\n");
    } else {
      EXPECT_EQ(backend, nullptr);
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
      EXPECT_FALSE(fs::exists(fs::path(c.dir) / sim::kFlashFile));
    }
  }
  EXPECT_TRUE(fs::exists(here.path() / "board" / sim::kFlashFile));
  EXPECT_FALSE(fs::exists(here.path() / (" " + (base / "blank").string())));
  fs::current_path(started_in);
}

TEST(BoardDirectory, ADirectoryOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
  TempDir top;
  const std::filesystem::path dir = top.path() / "theirs";
  std::filesystem::create_directory(dir);
  ASSERT_EQ(::chown(dir.c_str(), 4321, 4321), 0);
  std::string error;
  EXPECT_EQ(sim::MakeVirtualAdapterBackend(dir.string() + ",fast", &error), nullptr);
  EXPECT_NE(error.find(dir.string() + ": owned by user 4321, not by this user (0)"),
            std::string::npos)
      << error;
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(BoardState, NoStateFileIsReachedThroughALinkAndATemporaryFileIsAlwaysNew) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool refused;  // the board refuses the directory; otherwise it saves beside the link
  } cases[] = {
      {sim::kLockFile, true},  {sim::kEventsFile, true},        {sim::kFlashFile, true},
      {sim::kFusesFile, true}, {".fuses.txt.PID.0.tmp", false},  // where a save would make its
                                                                 // first temporary file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeBoard();  // a board's files
    usb::InstallAdapterBackend(usb::MakeAbsentAdapterBackend());
    const fs::path target = dir_->path().parent_path() / ("victim-" + std::to_string(::getpid()));
    WriteText(target, "precious\n");
    std::string name = c.name;
    if (const auto pid = name.find("PID"); pid != std::string::npos) {
      name.replace(pid, 3, std::to_string(::getpid()));
    } else {
      fs::remove(File(c.name));
    }
    fs::create_symlink(target, dir_->path() / name);

    std::string error;
    auto backend = sim::MakeVirtualAdapterBackend(dir_->path().string() + ",fast", &error);
    if (c.refused) {
      EXPECT_EQ(backend, nullptr);
      EXPECT_TRUE(error.starts_with((dir_->path() / name).string() + ": ")) << error;
      EXPECT_NE(error.find(": it is a symbolic link, and the virtual board follows no link in "
                           "its directory"),
                std::string::npos)
          << error;
    } else {
      ASSERT_NE(backend, nullptr) << error;
      usb::InstallAdapterBackend(std::move(backend));
      board().StopSteadyClock();
      EnterProgrammingMode();
      Instruction(0xAC, 0xA0, 0xE2, 0xE2);  // Write Fuse bits: fuses.txt is saved
      EXPECT_EQ(ReadText(File(sim::kFusesFile)), "low 0xE2 high 0xDC extended 0xFD lock 0xFF\n");
      EXPECT_TRUE(boxes_.texts().empty());
    }
    EXPECT_EQ(ReadText(target), "precious\n");
    EXPECT_TRUE(fs::is_symlink(dir_->path() / name));
    fs::remove(target);
  }
}

TEST_F(BoardState, TheLogIsReadOnlyAtItsEndAndRotatedPastItsBound) {
  // Lines of the log, "page 0x0000" over and over, at least `bytes` long.
  auto log_of = [](std::size_t bytes) {
    const std::string line = "page 0x0000\n";
    std::string text;
    text.reserve(bytes + line.size());
    while (text.size() < bytes) text += line;
    return text;
  };
  const std::string just_under = log_of(sim::kEventsLogMaxBytes - 12);
  ASSERT_LT(just_under.size(), sim::kEventsLogMaxBytes);
  ASSERT_GT(just_under.size() + std::string("enable\n").size(), sim::kEventsLogMaxBytes);
  struct Case {
    const char* what;
    std::string log;
    bool rotated;  // at the open or at the next line
  } cases[] = {
      {"short", "enable\nerase\n", false},
      // Its start is never read: only the lines near its end are checked.
      {"long, foreign at its start",
       std::string(2 * sim::kEventsTailBytes, 'x') + "\n" + log_of(sim::kEventsTailBytes), false},
      {"at the bound", log_of(sim::kEventsLogMaxBytes), true},
      {"just under it", just_under, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeBoard();
    usb::InstallAdapterBackend(usb::MakeAbsentAdapterBackend());
    WriteText(File(sim::kEventsFile), c.log);
    std::string error;
    auto backend = sim::MakeVirtualAdapterBackend(dir_->path().string() + ",fast", &error);
    ASSERT_NE(backend, nullptr) << error;
    usb::InstallAdapterBackend(std::move(backend));
    board().StopSteadyClock();
    EnterProgrammingMode();
    if (c.rotated) {
      EXPECT_EQ(ReadText(File(sim::kOldEventsFile)), c.log);
      EXPECT_EQ(ReadText(File(sim::kEventsFile)), "enable\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(File(sim::kOldEventsFile)));
      EXPECT_EQ(ReadText(File(sim::kEventsFile)), c.log + "enable\n");
    }
  }
}

TEST_F(BoardState, AnUnfinishedLastLineOfTheLogIsDroppedWithANoteAndADamagedOneStillRefused) {
  const std::string kept = "enable\nerase\n";
  struct Case {
    const char* what;
    std::string log;
    std::size_t sparse_bytes;  // zero bytes the log is then stretched by (truncate -s)
    bool opened;
  } cases[] = {
      {"half a line", kept + "enab", 0, true},
      {"no line end in the last 4 KiB", kept, std::size_t{1} << 30, true},
      {"damaged before the half line", kept + "hello\nenab", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeBoard();
    usb::InstallAdapterBackend(usb::MakeAbsentAdapterBackend());
    WriteText(File(sim::kEventsFile), c.log);
    if (c.sparse_bytes > 0) {
      std::filesystem::resize_file(File(sim::kEventsFile), c.log.size() + c.sparse_bytes);
    }
    const auto size = std::filesystem::file_size(File(sim::kEventsFile));
    ErrorBoxRecorder boxes;
    std::string error;
    auto backend = sim::MakeVirtualAdapterBackend(dir_->path().string() + ",fast", &error);
    if (!c.opened) {
      EXPECT_EQ(backend, nullptr);
      EXPECT_NE(error.find("is not a board event"), std::string::npos) << error;
      EXPECT_EQ(std::filesystem::file_size(File(sim::kEventsFile)), size);
      continue;
    }
    ASSERT_NE(backend, nullptr) << error;
    EXPECT_EQ(boxes.texts(),
              (std::vector<std::string>{"virtual board: " + File(sim::kEventsFile).string() +
                                        ": its last line had no line end (" +
                                        std::to_string(size - kept.size()) + " bytes from byte " +
                                        std::to_string(kept.size()) +
                                        ", left by a crash or a full disk) and has been dropped"}));
    usb::InstallAdapterBackend(std::move(backend));
    board().StopSteadyClock();
    EnterProgrammingMode();
    EXPECT_EQ(ReadText(File(sim::kEventsFile)), kept + "enable\n");
    EXPECT_FALSE(std::filesystem::exists(File(sim::kOldEventsFile)));
  }
}

TEST_F(BoardState, TheTemporaryFilesOfAProcessThatHasGoneAreRemovedAtTheOpen) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool removed;
  } cases[] = {
      {".flash.bin." + dead + ".0.tmp", true},   {".fuses.txt." + dead + ".7.tmp", true},
      {".flash.bin." + alive + ".0.tmp", false},  // its process may still be saving
      {".flash.bin." + dead + ".tmp", false},     // not a name a save makes
      {"flash.bin." + dead + ".0.tmp", false},
  };
  MakeBoard();
  usb::InstallAdapterBackend(usb::MakeAbsentAdapterBackend());
  for (const Case& c : cases) WriteText(File(c.name.c_str()), std::string(1000, '\xFF'));
  std::string error;
  ASSERT_NE(sim::MakeVirtualAdapterBackend(dir_->path().string() + ",fast", &error), nullptr)
      << error;
  for (const Case& c : cases) {
    EXPECT_EQ(std::filesystem::exists(File(c.name.c_str())), !c.removed) << c.name;
  }
}

// As root: another user (an id with no account) plants files in a shared
// directory.
TEST(BoardDirectory, AFileAnotherUserPlantsInASharedStickyDirectoryIsRefusedByItsPath) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a second user to plant the files";
  // An id with no account: nothing to make, nothing left on the machine.
  const std::optional<unsigned> planter = UnusedUserId();
  ASSERT_TRUE(planter.has_value()) << "no free user id";
  const std::string their_uid = std::to_string(*planter);
  struct Case {
    const char* file;
    const char* plant;  // the shell command that plants it, run in DIR as the other user
  } cases[] = {
      {sim::kLockFile, "echo 1 > board.lock"},
      {sim::kLockFile, "echo 1 > board.lock; chmod 666 board.lock"},  // open to anyone
      {sim::kFlashFile, "head -c 131072 /dev/zero > flash.bin"},
      {sim::kFusesFile, "echo 'low 0xFF high 0xDC extended 0xFD lock 0x00' > fuses.txt"},
      {sim::kEventsFile, "echo enable > events.log; chmod 666 events.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plant);
    TempDir top;
    const std::filesystem::path dir = top.path() / "shared";
    std::filesystem::create_directory(dir);
    ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
    ASSERT_EQ(RunCommand("cd " + ShellQuoted(dir.string()) + " && setpriv --reuid=" + their_uid +
                         " --regid=" + their_uid + " --clear-groups sh -c " + ShellQuoted(c.plant)),
              0);
    const std::string planted = ReadText(dir / c.file);
    std::string error;
    EXPECT_EQ(sim::MakeVirtualAdapterBackend(dir.string() + ",fast", &error), nullptr);
    EXPECT_NE(error.find((dir / c.file).string() + ": owned by user " + their_uid +
                         ", not by this user (0)"),
              std::string::npos)
        << error;
    EXPECT_EQ(ReadText(dir / c.file), planted);
  }
}

}  // namespace
}  // namespace pelorin::testing
