// The virtual board driven the way the tool drives a real one: through the
// adapter functions and the line image.
#include "sim/virtual_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "isp/line_image.h"
#include "sim/board_state.h"
#include "sim/virtual_backend.h"
#include "tests/sim/board_fixture.h"
#include "usb/backend.h"
#include "usb/d2xx_unit.h"

namespace pelorin::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using isp::DriveResetLine;
using isp::TransferIspByte;

// 256 bytes of which every one differs from its neighbours and from 0xFF.
Bytes PagePattern(std::uint8_t seed) {
  Bytes bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7) & 0xFE;
  return bytes;
}

Bytes FlashPage(const Bytes& flash, int page) {
  return Bytes(flash.begin() + page * 256, flash.begin() + page * 256 + 256);
}

bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.starts_with(start); });
}

std::vector<std::string> TimelineTexts(const sim::VirtualBoard& board) {
  std::vector<std::string> texts;
  for (const sim::TimelineEvent& event : board.timeline()) texts.push_back(event.text);
  return texts;
}

using AdapterModel = IspBoardTest;

TEST_F(AdapterModel, BytesGoOutAtSixteenTimesTheBaudRate) {
  struct Case {
    std::uint32_t baud;
    int bytes;
    double ms;
  } cases[] = {
      {9600, 25, 25 / 153.6},         // one instruction-byte transfer
      {38400, 24672, 24672 / 614.4},  // one page stream
  };
  for (const Case& c : cases) {
    MakeBoard();
    usb::AdapterOpen();
    usb::AdapterSetBitMode(isp::BitBangMask, usb::BitModeAsync);
    usb::AdapterBaudRate = c.baud;
    usb::AdapterSetBaudRate();
    const double before = board().PinTimeMs();
    usb::AdapterWrite(c.bytes);
    EXPECT_NEAR(board().PinTimeMs() - before, c.ms, 1e-6) << c.baud;
    usb::AdapterClose();
  }
}

TEST_F(AdapterModel, AWriteTakesAsLongAsTheChipTakesByDefault) {
  MakeBoard("", /*steady_clock=*/true);
  usb::AdapterOpen();
  usb::AdapterSetBitMode(isp::BitBangMask, usb::BitModeAsync);
  usb::AdapterBaudRate = 38400;
  usb::AdapterSetBaudRate();
  const auto start = std::chrono::steady_clock::now();
  usb::AdapterWrite(24672);  // 40.2 ms of bytes
  const double took_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  usb::AdapterClose();
  EXPECT_GE(took_ms, 40.0);
}

TEST_F(AdapterModel, AFastWriteReturnsAtOnceButAWaitAfterItStartsWhenItsBytesAreOut) {
  MakeBoard("fast", /*steady_clock=*/true);
  usb::AdapterOpen();
  usb::AdapterSetBitMode(isp::BitBangMask, usb::BitModeAsync);
  usb::AdapterBaudRate = 38400;
  usb::AdapterSetBaudRate();
  const auto start = std::chrono::steady_clock::now();
  const double before = board().PinTimeMs();
  usb::AdapterWrite(24672);  // 40.2 ms of bytes
  const double after = board().PinTimeMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double took_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  usb::AdapterClose();
  EXPECT_LT(took_ms, 40.0);
  // The 5 ms the caller waited come after the 40.2 ms of the write, not inside them.
  EXPECT_GE(board().PinTimeMs() - before, 40.156 + 5.0);
  EXPECT_GE(after - before, 40.156);
}

TEST_F(AdapterModel, LinesKeepTheirLevelsAfterACloseUntilModeZeroReleasesThem) {
  MakeBoard();
  DriveResetLine(0);  // one burst, closed at its end
  EXPECT_FALSE(board().reset_high());
  EXPECT_EQ(board().bit_mode(), usb::BitModeAsync);
  Wait(50);
  usb::AdapterOpen();
  usb::AdapterSetBitMode(isp::BitBangMask, usb::BitModeReset);
  usb::AdapterClose();
  EXPECT_TRUE(board().reset_high());  // the board's pull-up
  EXPECT_EQ(board().bit_mode(), usb::BitModeReset);
  const std::vector<std::string> timeline = TimelineTexts(board());
  EXPECT_EQ(timeline, (std::vector<std::string>{"mode 1", "reset low", "mode 0", "reset high"}));
  EXPECT_GE(board().timeline()[2].ms - board().timeline()[1].ms, 50.0);
}

TEST_F(AdapterModel, StatusesAreTheVendorLibrarys) {
  MakeBoard("fast,unplugged");
  EXPECT_EQ(usb::AdapterOpen(), usb::FT_DEVICE_NOT_FOUND);

  MakeBoard("fast,unplug-after=2");
  EXPECT_EQ(usb::AdapterOpen(), usb::FT_OK);
  usb::AdapterClose();
  EXPECT_EQ(usb::AdapterOpen(), usb::FT_OK);
  usb::AdapterClose();
  EXPECT_EQ(usb::AdapterOpen(), usb::FT_DEVICE_NOT_FOUND);
  EXPECT_EQ(usb::AdapterOpen(), usb::FT_DEVICE_NOT_FOUND);

  // A second open while the adapter is open.
  MakeBoard();
  ASSERT_EQ(usb::AdapterOpen(), usb::FT_OK);
  EXPECT_EQ(board().Open(), usb::FT_DEVICE_NOT_OPENED);
  usb::AdapterClose();
  EXPECT_EQ(usb::AdapterOpen(), usb::FT_OK);
  usb::AdapterClose();
}

using TargetModel = IspBoardTest;

TEST_F(TargetModel, ProgrammingEnableIsAnsweredOnlyAfterAProperEntry) {
  struct Case {
    const char* what;
    const char* options;
    void (*steps)(IspBoardTest&, int* reply);
    int reply;
    const char* violation;  // start of the recorded violation, or null
  } cases[] = {
      {"reset pulse with SCK low, then 20 ms", "fast",
       [](IspBoardTest& t, int* reply) { *reply = t.Enter(20); }, 0x53, nullptr},
      {"only 19 ms after reset", "fast", [](IspBoardTest& t, int* reply) { *reply = t.Enter(19); },
       0xFF, "violation: SCK clocked 19.0"},
      {"no reset sequence: the running board is clocked at once", "fast",
       [](IspBoardTest&, int* reply) {
         TransferIspByte(0xAC);
         TransferIspByte(0x53);
         TransferIspByte(0x00);
         *reply = isp::IspReply;
       },
       0xFF, "violation: SCK clocked 0.0"},
      {"reset went low while SCK was high", "fast",
       [](IspBoardTest& t, int* reply) {
         isp::DriveClockLine(1);
         DriveResetLine(1);
         DriveResetLine(0);
         t.Wait(50);
         TransferIspByte(0xAC);
         TransferIspByte(0x53);
         TransferIspByte(0x00);
         *reply = isp::IspReply;
       },
       0xFF, "violation: SCK clocked while reset is low, but reset went low with SCK high"},
      {"unpowered target", "fast,no-target",
       [](IspBoardTest& t, int* reply) { *reply = t.Enter(20); }, 0x00, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeBoard(c.options);
    int reply = -1;
    c.steps(*this, &reply);
    EXPECT_EQ(reply, c.reply);
    const std::vector<std::string> log = Lines(ReadText(File(sim::kEventsFile)));
    EXPECT_EQ(HasLineStartingWith(log, "enable"), c.reply == 0x53);
    if (c.violation != nullptr) {
      EXPECT_TRUE(HasLineStartingWith(log, c.violation)) << ReadText(File(sim::kEventsFile));
    }
  }
}

TEST_F(TargetModel, APageStreamAt38400LandsInFlashAtItsWordAddress) {
  MakeBoard();
  EnterProgrammingMode();
  Instruction(0xAC, 0x80, 0x00, 0x00);  // Chip Erase
  Wait(10);
  const Bytes data = PagePattern(0x10);
  SendPage(3, data);
  Wait(20);
  Release();

  const Bytes flash = ReadBytes(File(sim::kFlashFile));
  ASSERT_EQ(flash.size(), sim::kFlashBytes);
  EXPECT_EQ(FlashPage(flash, 3), data);
  EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF),
            static_cast<long>(sim::kFlashBytes - 256));
  EXPECT_EQ(Lines(ReadText(File(sim::kEventsFile))),
            (std::vector<std::string>{"enable", "erase", "page 0x0180", "release"}));
  EXPECT_EQ(board().flash(), flash);
  EXPECT_TRUE(boxes_.texts().empty());
}

TEST_F(TargetModel, WritingAnUnerasedPageOnlyClearsBits) {
  MakeBoard();
  EnterProgrammingMode();
  SendPage(0, Bytes(256, 0xF0));
  Wait(20);
  SendPage(0, Bytes(256, 0x3C));
  Wait(20);
  EXPECT_EQ(FlashPage(ReadBytes(File(sim::kFlashFile)), 0), Bytes(256, 0x30));
}

TEST_F(TargetModel, FuseWritesLandInFusesTxtAndWriteFuseHighEchoesA8) {
  MakeBoard();
  EnterProgrammingMode();
  EXPECT_EQ(Instruction(0xAC, 0xA8, 0xDD, 0xDD)[2], 0xA8);
  Wait(30);
  Instruction(0xAC, 0xA0, 0xE2, 0xE2);
  Wait(10);
  Instruction(0xAC, 0xA4, 0xFD, 0xFD);
  Wait(10);
  Release();
  EXPECT_EQ(ReadText(File(sim::kFusesFile)), "low 0xE2 high 0xDD extended 0xFD lock 0xFF\n");
  EXPECT_EQ(Lines(ReadText(File(sim::kEventsFile))),
            (std::vector<std::string>{"enable", "fuse high 0xDD", "fuse low 0xE2",
                                      "fuse extended 0xFD", "release"}));
}

TEST_F(TargetModel, ReadsAnswerInTheirFourthByte) {
  MakeBoard();
  EnterProgrammingMode();
  SendPage(1, PagePattern(0x42));
  Wait(20);
  const Bytes page = PagePattern(0x42);
  struct Case {
    std::uint8_t b1, b2, b3;
    int answer;
  } cases[] = {
      {0x30, 0x00, 0x00, 0x1E}, {0x30, 0x00, 0x01, 0x97},    {0x30, 0x00, 0x02, 0x05},
      {0x50, 0x00, 0x00, 0xFF}, {0x58, 0x08, 0x00, 0xDC},    {0x50, 0x08, 0x00, 0xFD},
      {0x58, 0x00, 0x00, 0xFF}, {0x20, 0x00, 0x81, page[2]}, {0x28, 0x00, 0x81, page[3]},
      {0x20, 0x00, 0x00, 0xFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Instruction(c.b1, c.b2, c.b3, 0x00)[3], c.answer)
        << std::hex << int(c.b1) << " " << int(c.b2) << " " << int(c.b3);
  }
}

// The line images of one instruction byte with SCK low for one image and high
// for two, the opposite of QueueIspByte's shape (low for two, high for one):
// each data bit goes out with a falling edge, and a last one ends the byte.
void QueueByteWithShortLowPhase(std::uint8_t value) {
  for (int mask = 0x80; mask != 0; mask >>= 1) {
    isp::LineState = (isp::LineState & ~isp::BitMosi) | ((value & mask) != 0 ? isp::BitMosi : 0);
    isp::AppendClockLevel(0);
    isp::AppendClockLevel(1);
    isp::AppendClockLevel(1);
  }
  isp::AppendClockLevel(0);
}

TEST_F(TargetModel, APageStreamWithAnSckPhaseTooShortForTheCpuClockIsRecordedAndNotWritten) {
  // SCK low and high must each last more than 2 CPU clocks below 12 MHz and
  // more than 3 at 12 MHz and above; one byte at a rate lasts 1 / (16 x rate).
  struct Case {
    const char* options;
    std::uint32_t rate;
    void (*queue)(std::uint8_t);
    const char* violation;
  } cases[] = {
      // 1 MHz needs 2 us; at 38400 one byte is 1.63 us.
      {"fast,factory", 38400, isp::QueueIspByte,
       "violation: SCK high for 1.63 us, the 1.0 MHz CPU clock needs 2.00 us, in Write "
       "Program Memory Page (not done)"},
      {"fast,factory", 38400, QueueByteWithShortLowPhase,
       "violation: SCK low for 1.63 us, the 1.0 MHz CPU clock needs 2.00 us, in Write "
       "Program Memory Page (not done)"},
      // 16 MHz needs 0.19 us (3 clocks, where 2 would be 0.13); at 400000 one
      // byte is 0.16 us.
      {"fast", 400000, isp::QueueIspByte,
       "violation: SCK high for 0.16 us, the 16 MHz CPU clock needs 0.19 us, in Write "
       "Program Memory Page (not done)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.violation);
    MakeBoard(c.options);
    EnterProgrammingMode();  // 9600 is slow enough
    Instruction(0xAC, 0x80, 0x00, 0x00);
    Wait(10);
    SendPage(0, PagePattern(0x20), c.rate, c.queue);
    Wait(20);
    EXPECT_EQ(ReadBytes(File(sim::kFlashFile)), Bytes(sim::kFlashBytes, 0xFF));
    const std::vector<std::string> log = Lines(ReadText(File(sim::kEventsFile)));
    EXPECT_FALSE(HasLineStartingWith(log, "page"));
    EXPECT_TRUE(HasLineStartingWith(log, c.violation)) << ReadText(File(sim::kEventsFile));
  }
}

TEST_F(TargetModel, AnInstructionBeforeThePageWriteIsOverIsRecordedAndNotDone) {
  MakeBoard();
  EnterProgrammingMode();
  SendPage(0, PagePattern(0x30));
  Wait(2);
  Instruction(0xAC, 0xA0, 0xE2, 0xE2);  // 2 ms into the 4.5 ms
  Wait(5);
  Instruction(0xAC, 0xA4, 0xFC, 0xFC);  // after it: done
  EXPECT_EQ(board().fuses().low, 0xFF);
  EXPECT_EQ(board().fuses().extended, 0xFC);
  const std::vector<std::string> log = Lines(ReadText(File(sim::kEventsFile)));
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(log[2].starts_with("violation: Write Fuse bits 2.0")) << log[2];
  EXPECT_NE(log[2].find("ms into the 4.5 ms page write (not done)"), std::string::npos) << log[2];
  EXPECT_EQ(log[3], "fuse extended 0xFC");
}

TEST_F(TargetModel, ACaptureShowsThePinsFromBeforeItsByte) {
  MakeBoard();
  ASSERT_EQ(Enter(), 0x53);
  isp::DriveDataLine(1);  // left on the pins by this burst
  TransferIspByte(0x00);  // byte 4 of Programming Enable, after its all-low leading byte
  const auto& captures = usb::AdapterRxBuffer;
  EXPECT_EQ(captures[0] & isp::BitBangMask, isp::BitMosi);
  EXPECT_EQ(captures[1] & isp::BitBangMask, 0);

  // Read Signature Byte 0 answers 0x1E (0001 1110). Read before each
  // clock-low byte, captures 3, 6, ..., 24 hold its bits; the captures one
  // later, which a write-then-read order would take, already hold the next
  // bit, so that order would decode 0x3C or 0x3D.
  EXPECT_EQ(Instruction(0x30, 0x00, 0x00, 0x00)[3], 0x1E);
  int one_later = 0;
  for (int i = 0; i < 7; ++i) {
    one_later = one_later * 2 + ((captures[3 * i + 4] & isp::BitMiso) ? 1 : 0);
  }
  EXPECT_EQ(one_later << 1, 0x3C);
}

TEST_F(TargetModel, AGarbledEchoFaultInvertsThatEchoOnly) {
  MakeBoard("fast,garble-echo=0xA8");
  EnterProgrammingMode();
  const std::array<int, 4> replies = Instruction(0xAC, 0xA8, 0xDD, 0xDD);
  EXPECT_EQ(replies[1], 0xAC);
  EXPECT_EQ(replies[2], 0xA8 ^ 0xFF);
  EXPECT_EQ(replies[3], 0xDD);
  EXPECT_EQ(board().fuses().high, 0xDD);
}

}  // namespace
}  // namespace pelorin::testing
