// The virtual board as a whole board: a HEX file built by avr-gcc, flashed
// through the upload command, answers on the board's COM port; the fuses set
// its clock; reset and programming mode hold it; it stops with the board.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "image/eeprom_file.h"
#include "isp/eeprom.h"
#include "isp/fuses.h"
#include "isp/line_image.h"
#include "isp/programming_mode.h"
#include "serial/device_path.h"
#include "serial/serial_port.h"
#include "sim/board_state.h"
#include "sim/virtual_backend.h"
#include "tests/support/avr_programs.h"
#include "tests/support/running_board.h"
#include "tests/support/virtual_board_fixture.h"
#include "usb/backend.h"

namespace pelorin::testing {
namespace {

// The address sanitizer keeps freed blocks in quarantine and maps shadow
// memory as it goes, and the thread sanitizer keeps shadow memory and a
// history of every access, so resident memory grows by a few MB that the
// program does not hold; their bound is wider but still far below what
// unbounded input queueing takes (hundreds of MB in 10 s).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
constexpr bool kUnderSanitizer =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kUnderSanitizer = false;
#endif

// Bounds only for a board that never answers: the board runs in real time,
// but on a loaded machine behind it, and the program's last greeting comes
// 30 s after its start.
constexpr double kGreetingWithinMs = 40000;
constexpr double kAnswerWithinMs = 20000;
constexpr double kStateWithinMs = 20000;
constexpr const char* kPort = "COM3:9600,N,8,1";

bool EndsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class RunningBoard : public VirtualBoardTest {
 protected:
  void SetUp() override { ::unsetenv("PELORIN_COM3"); }
  void TearDown() override {
    serial::SerialClose();
    VirtualBoardTest::TearDown();
  }
  // Sends `sent` and reads until its answer (each byte plus one) has come.
  std::string Answer(const std::string& sent) {
    std::string expected;
    for (char c : sent) expected += static_cast<char>(c + 1);
    WriteSerial(sent);
    return ReadSerialUntil(expected, kAnswerWithinMs);
  }

  TempDir files_;
};

TEST_F(RunningBoard, TheEchoExampleFlashedByTheUploadCommandGreetsAndAnswersEachBytePlusOne) {
  MakeBoard();
  const std::string hex = BuildExample(files_, "echo");
  ASSERT_EQ(UploadHex(hex), isp::UploadOutcome::kOk);
  ASSERT_EQ(serial::SerialOpen(kPort), 1);
  EXPECT_NE(ReadSerialUntil(kEchoGreeting, kGreetingWithinMs).find(kEchoGreeting),
            std::string::npos);
  // The answers may follow the rest of a greeting already on its way.
  const std::string answer = Answer(std::string("Az0") + '\xFF' + '\0');
  EXPECT_TRUE(EndsWith(answer, std::string("B{1") + '\0' + '\x01')) << answer;
  EXPECT_EQ(ReadSerialForBoardTime(*board_, 200), "");  // one answer a byte, nothing more
}

TEST_F(RunningBoard, AProgramReadsAtItsStartWhatTheEepromCommandWrote) {
  MakeBoard();
  const std::string eep = BuildEepromProgram(files_);
  ASSERT_NE(eep, "");
  ASSERT_EQ(UploadHex(files_.File("eemem.hex")), isp::UploadOutcome::kOk);
  ASSERT_EQ(serial::SerialOpen(kPort), 1);
  // Erased: the program finds 0xFF.
  EXPECT_NE(ReadSerialUntil("[\xFF\xFF\xFF", kGreetingWithinMs).find("[\xFF\xFF\xFF"),
            std::string::npos);

  image::EepromImage eeprom;
  std::string reason;
  ASSERT_EQ(image::ReadEepromFile(eep, &eeprom, &reason), image::EepromFileOutcome::kRead);
  const isp::EepromOutcome written = isp::WriteEeprom(eeprom, isp::AllEepromBytes(), false);
  ASSERT_EQ(written.status, isp::ReadStatus::kOk);
  EXPECT_EQ(written.pages_written, isp::kEepromPages);
  const std::string line = std::string("[") + kEepromMessage + "]\r\n";
  EXPECT_NE(ReadSerialUntil(line, kGreetingWithinMs).find(line), std::string::npos);
}

TEST_F(RunningBoard, WhatTheProgramStoresInItsEepromIsTheChipsAfterAResetAndStaysInEepromBin) {
  MakeBoard();
  const std::string hex = BuildSettingProgram(files_);
  ASSERT_NE(hex, "");
  ASSERT_EQ(UploadHex(hex), isp::UploadOutcome::kOk);  // its Chip Erase erased the EEPROM
  ASSERT_EQ(serial::SerialOpen(kPort), 1);
  ASSERT_NE(ReadSerialUntil("[found FF]", kGreetingWithinMs).find("[found FF]"), std::string::npos);

  // The reset that enters programming mode holds the program: what it stored is read.
  image::EepromImage eeprom;
  ASSERT_EQ(isp::ReadEeprom(&eeprom).status, isp::ReadStatus::kOk);
  EXPECT_EQ(eeprom[kSettingAddress], kSettingValue);
  std::vector<std::uint8_t> stored = ReadBytes(dir_ / sim::kEepromFile);
  ASSERT_EQ(stored.size(), sim::kEepromBytes);
  EXPECT_EQ(stored[kSettingAddress], kSettingValue);
  EXPECT_EQ(std::count(stored.begin(), stored.end(), 0xFF), sim::kEepromBytes - 1);
  // After the release it finds it at its start.
  EXPECT_NE(ReadSerialUntil("[found 5A]", kGreetingWithinMs).find("[found 5A]"), std::string::npos);
  serial::SerialClose();

  // The board closed; the command line on the same directory reads the setting back.
  const std::filesystem::path dir = dir_;
  usb::InstallAdapterBackend(usb::MakeAbsentAdapterBackend());
  board_ = nullptr;
  EXPECT_EQ(ReadBytes(dir / sim::kEepromFile)[kSettingAddress], kSettingValue);
  const std::string out = files_.File("read.bin");
  ASSERT_EQ(RunCommand("PELORIN_BOARD=" + ShellQuoted("virtual:" + dir.string() + ",fast") + " " +
                       ShellQuoted(PELORIN_CLI) + " -q eeprom read " + ShellQuoted(out) +
                       " >/dev/null 2>" + ShellQuoted(files_.File("err.txt"))),
            0)
      << files_.Read("err.txt");
  stored = ReadBytes(out);
  ASSERT_EQ(stored.size(), sim::kEepromBytes);
  EXPECT_EQ(stored[kSettingAddress], kSettingValue);
}

TEST_F(RunningBoard, AProgramFor16MHzAnswersGarbageAt8MHzAndRightAfterTheBootloaderFuses) {
  MakeBoard();
  ASSERT_TRUE(isp::ButtonKalClick());  // "Fuses: IRC Osc 8 MHz"
  ASSERT_EQ(board_->fuses().low, 0xE2);
  ASSERT_EQ(serial::SerialOpen(kPort), 1);  // open when the program starts: its first greeting
  ASSERT_EQ(UploadHex(BuildExample(files_, "echo")), isp::UploadOutcome::kOk);
  // Its UART runs at 4808 baud: the port at 9600 reads something, never the greeting.
  const std::string garbage = ReadSerialForBoardTime(*board_, 1500);
  EXPECT_FALSE(garbage.empty());
  EXPECT_EQ(garbage.find("Pelorin"), std::string::npos) << garbage;
  WriteSerial("ABC");
  EXPECT_EQ(ReadSerialForBoardTime(*board_, 500).find("BCD"), std::string::npos);

  ASSERT_TRUE(isp::ProgramHexClick());  // "Fuses: Bootloader  16 MHz"
  ASSERT_EQ(board_->fuses().low, 0xFF);
  EXPECT_NE(ReadSerialUntil(kEchoGreeting, kGreetingWithinMs).find(kEchoGreeting),
            std::string::npos);
  EXPECT_TRUE(EndsWith(Answer("ABC"), "BCD"));
}

TEST_F(RunningBoard, ThePortsRateCountsAsOnARealLine) {
  MakeBoard();
  ASSERT_EQ(serial::SerialOpen("COM3:19200,N,8,1"), 1);  // open for the first greeting
  ASSERT_EQ(UploadHex(BuildExample(files_, "echo")), isp::UploadOutcome::kOk);
  const std::string garbage = ReadSerialForBoardTime(*board_, 1200);
  EXPECT_FALSE(garbage.empty());
  EXPECT_EQ(garbage.find("Pelorin"), std::string::npos) << garbage;

  ASSERT_EQ(serial::SerialOpen(kPort), 1);  // the program's 9600
  EXPECT_NE(ReadSerialUntil(kEchoGreeting, kGreetingWithinMs).find(kEchoGreeting),
            std::string::npos);
}

TEST_F(RunningBoard, TheProgramIsHeldWhileProgrammingAndStartsAgainFromTheTopAfterTheRelease) {
  MakeBoard();
  ASSERT_EQ(UploadHex(BuildExample(files_, "echo")), isp::UploadOutcome::kOk);
  ASSERT_EQ(serial::SerialOpen(kPort), 1);
  ASSERT_NE(ReadSerialUntil(kEchoGreeting, kGreetingWithinMs).find(kEchoGreeting),
            std::string::npos);
  EXPECT_TRUE(EndsWith(Answer("a"), "b"));

  ASSERT_TRUE(isp::EnterProgrammingMode());
  isp::TransferIspByte(0x00);  // byte 4 of Programming Enable
  EXPECT_TRUE(board_->programming());
  EXPECT_TRUE(WaitForCpu(*board_, sim::CpuState::kHeld, kStateWithinMs));
  const int starts = board_->cpu_starts();
  WriteSerial("x");  // lost: the target is in reset
  EXPECT_EQ(ReadSerialFor(500), "");

  isp::DriveResetLine(1);
  EXPECT_TRUE(WaitForCpu(*board_, sim::CpuState::kRunning, kStateWithinMs));
  EXPECT_EQ(board_->cpu_starts(), starts + 1);
  // From address 0: it greets again, as after power-up.
  EXPECT_NE(ReadSerialUntil(kEchoGreeting, kGreetingWithinMs).find(kEchoGreeting),
            std::string::npos);
  EXPECT_TRUE(EndsWith(Answer("y"), "z"));
}

// The process's resident memory, in kB (VmRSS of /proc/self/status).
long ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The board's port opened as a terminal program opens it: raw, 9600 baud,
// not blocking.
int OpenRawPort(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios line{};
  if (fd >= 0 && ::tcgetattr(fd, &line) == 0) {
    ::cfmakeraw(&line);
    ::cfsetispeed(&line, B9600);
    ::cfsetospeed(&line, B9600);
    ::tcsetattr(fd, TCSANOW, &line);
  }
  return fd;
}

// Byte i of the writer's stream: never an ASCII character, so that its
// answers (each byte plus one) cannot be taken for the greeting's.
std::uint8_t StreamByte(std::size_t i) {
  return static_cast<std::uint8_t>(0x80 | (i % 100));
}

// The line's rate holds in board time: on a loaded machine the board runs
// behind the wall clock and its line carries less in a wall-clock second, so
// the writer writes until the board has run kWriting and the answers are
// counted against what the line carries in the board time that passed.
TEST_F(RunningBoard, AWriterAtFullSpeedIsHeldBackByThePortAndEveryByteTheLineCarriedArrives) {
  constexpr double kWritingS = 10;
  // Only a board that barely runs at all takes this long.
  constexpr auto kMostWall = std::chrono::seconds(120);
  constexpr double kLineBytesPerS = 9600 / 10.0;  // 8N1
  // The pseudo-terminal's own buffers (64 KiB in the kernel, 4 KiB of line
  // discipline) and the adapter's 256 bytes, with room to spare.
  constexpr std::size_t kMostHeldBytes = 128 * 1024;
  constexpr long kMostGrowthKb = kUnderSanitizer ? 16 * 1024 : 1024;
  MakeBoard();
  ASSERT_EQ(UploadHex(BuildExample(files_, "echo")), isp::UploadOutcome::kOk);
  const int port = OpenRawPort(board_->port_path());
  ASSERT_GE(port, 0) << board_->port_path();
  std::string greeting;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       greeting.find(kEchoGreeting) == std::string::npos &&
       std::chrono::steady_clock::now() < until;) {
    char chunk[256];
    const ssize_t n = ::read(port, chunk, sizeof chunk);
    if (n > 0) greeting.append(chunk, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(greeting.find(kEchoGreeting), std::string::npos) << greeting;

  std::vector<std::uint8_t> answers;
  answers.reserve(64 * 1024);
  const long resident_before = ResidentKb();
  std::atomic<bool> stop{false};
  std::size_t written = 0;
  const double board_start_s = board_->cpu_seconds();
  std::thread writer([&] {
    std::uint8_t chunk[4096];
    while (!stop) {
      for (std::size_t i = 0; i < sizeof chunk; ++i) chunk[i] = StreamByte(written + i);
      pollfd out{port, POLLOUT, 0};
      ::poll(&out, 1, 10);
      const ssize_t n = ::write(port, chunk, sizeof chunk);
      if (n > 0) written += static_cast<std::size_t>(n);
    }
  });
  // Everything the board sent up to `board_end_s` is in the port when it is
  // read; the last read takes what is there.
  double board_end_s = board_start_s;
  for (auto until = std::chrono::steady_clock::now() + kMostWall;
       board_end_s - board_start_s < kWritingS && std::chrono::steady_clock::now() < until;) {
    pollfd in{port, POLLIN, 0};
    ::poll(&in, 1, 10);
    board_end_s = board_->cpu_seconds();
    std::uint8_t chunk[1024];
    for (ssize_t n; (n = ::read(port, chunk, sizeof chunk)) > 0;) {
      answers.insert(answers.end(), chunk, chunk + n);
    }
  }
  stop = true;
  writer.join();
  const long resident_after = ResidentKb();
  ::close(port);

  // The rest of a greeting on its way may come first.
  const auto first =
      std::find_if(answers.begin(), answers.end(), [](std::uint8_t byte) { return byte >= 0x80; });
  answers.erase(answers.begin(), first);
  std::size_t in_order = 0;
  while (in_order < answers.size() && answers[in_order] == StreamByte(in_order) + 1) ++in_order;
  EXPECT_EQ(in_order, answers.size()) << "answer " << in_order << " out of order";
  const double board_s = board_end_s - board_start_s;
  EXPECT_GE(answers.size(), 0.8 * kLineBytesPerS * board_s)
      << "the line carried too little in " << board_s << " s of board time";
  EXPECT_LT(written, answers.size() + kMostHeldBytes) << "the writer was not held back";
  EXPECT_LT(resident_after - resident_before, kMostGrowthKb)
      << resident_before << " kB before, " << resident_after << " kB after";
  RecordProperty("written", static_cast<int>(written));
  RecordProperty("answered", static_cast<int>(answers.size()));
  RecordProperty("board_ms", static_cast<int>(board_s * 1000));
  RecordProperty("resident_growth_kb", static_cast<int>(resident_after - resident_before));
}

// While the program is held, the board throws away what the terminal writes:
// after the release the program answers what comes then, not a backlog of
// what writers flooded the port with during the hold (at the line's 960
// bytes a second, a full pseudo-terminal's backlog would take many seconds).
TEST_F(RunningBoard, WhatWritersFloodThePortWithDuringAHoldIsGoneAndTheProgramAnswersAtOnce) {
  constexpr int kWriters = 4;
  MakeBoard();
  ASSERT_EQ(UploadHex(BuildExample(files_, "echo")), isp::UploadOutcome::kOk);
  ASSERT_EQ(serial::SerialOpen(kPort), 1);
  ASSERT_NE(ReadSerialUntil(kEchoGreeting, kGreetingWithinMs).find(kEchoGreeting),
            std::string::npos);
  ASSERT_TRUE(isp::EnterProgrammingMode());
  isp::TransferIspByte(0x00);  // byte 4 of Programming Enable
  ASSERT_TRUE(WaitForCpu(*board_, sim::CpuState::kHeld, kStateWithinMs));

  std::atomic<bool> stop{false};
  std::atomic<std::size_t> written{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&] {
      const int port = OpenRawPort(board_->port_path());
      std::uint8_t chunk[4096];
      for (std::size_t i = 0; i < sizeof chunk; ++i) chunk[i] = StreamByte(i);
      while (!stop) {
        pollfd out{port, POLLOUT, 0};
        ::poll(&out, 1, 10);
        const ssize_t n = ::write(port, chunk, sizeof chunk);
        if (n > 0) written += static_cast<std::size_t>(n);
      }
      ::close(port);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  for (std::thread& writer : writers) writer.join();
  EXPECT_GT(written, 50'000u) << "the writers were held back during the hold";

  isp::DriveResetLine(1);
  EXPECT_NE(ReadSerialUntil(kEchoGreeting, kGreetingWithinMs).find(kEchoGreeting),
            std::string::npos);
  const std::string answer = Answer("a");
  EXPECT_TRUE(EndsWith(answer, "b")) << answer.size() << " bytes";
  EXPECT_EQ(std::count_if(answer.begin(), answer.end(),
                          [](char c) { return static_cast<unsigned char>(c) >= 0x80; }),
            0);
}

int ThreadCount() {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return count;
}

// A joined thread can still be listed for a moment: the kernel wakes the
// joiner when the thread leaves its memory, before it removes the thread's
// entry. The count is read until it reaches `expected` or a second passes.
int ThreadCountOnceSettledAt(int expected) {
  int count = ThreadCount();
  for (int i = 0; i < 100 && count != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = ThreadCount();
  }
  return count;
}

TEST(RunningBoardLife, ABoardRunsItsFlashFromTheStartAndStopsWithTheBoardLeavingNoThread) {
  ::unsetenv("PELORIN_COM3");
  TempDir files;
  const std::vector<std::uint8_t> echo = FlashImageOf(files, BuildExample(files, "echo"));
  const std::filesystem::path dir = files.path() / "board";
  std::filesystem::create_directory(dir);
  files.Write("board/" + std::string(sim::kFlashFile), std::string(echo.begin(), echo.end()));
  const int threads = ThreadCount();

  std::string error;
  std::unique_ptr<usb::AdapterBackend> backend =
      sim::MakeVirtualAdapterBackend(dir.string() + ",fast", &error);
  ASSERT_NE(backend, nullptr) << error;
  const sim::VirtualBoard& board = *sim::ActiveVirtualBoard();
  EXPECT_EQ(ThreadCount(), threads + 1);
  EXPECT_EQ(serial::DevicePathFor("COM3"), std::optional<std::string>(board.port_path()));
  EXPECT_TRUE(WaitForCpu(board, sim::CpuState::kRunning, kStateWithinMs));
  ASSERT_EQ(serial::SerialOpen(kPort), 1);
  EXPECT_NE(ReadSerialUntil(kEchoGreeting, kGreetingWithinMs).find(kEchoGreeting),
            std::string::npos);
  serial::SerialClose();

  backend.reset();
  EXPECT_EQ(ThreadCountOnceSettledAt(threads), threads);
  EXPECT_EQ(serial::DevicePathFor("COM3"), std::optional<std::string>("/dev/ttyUSB2"));
}

TEST_F(RunningBoard, AnErasedBoardRunsOffItsFlashAndStopsUntilTheNextRelease) {
  MakeBoard();
  EXPECT_TRUE(WaitForCpu(*board_, sim::CpuState::kStopped, kStateWithinMs));
  EXPECT_EQ(board_->cpu_starts(), 1);

  // A reset pulse: held while reset is low, run from the top on the release,
  // and stopped again off the same erased flash.
  isp::DriveResetLine(0);
  EXPECT_TRUE(WaitForCpu(*board_, sim::CpuState::kHeld, kStateWithinMs));
  isp::DriveResetLine(1);
  EXPECT_EQ(board_->cpu_starts(), 2);
  EXPECT_TRUE(WaitForCpu(*board_, sim::CpuState::kStopped, kStateWithinMs));
}

TEST_F(RunningBoard, AnUnpoweredTargetNeverRuns) {
  MakeBoard(",no-target");
  const std::string hex = BuildExample(files_, "echo");
  EXPECT_EQ(UploadHex(hex), isp::UploadOutcome::kFailed);
  isp::DriveResetLine(1);
  EXPECT_EQ(board_->cpu_state(), sim::CpuState::kHeld);
  EXPECT_EQ(board_->cpu_starts(), 0);
}

}  // namespace
}  // namespace pelorin::testing
