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

TEST_F(AdapterModel, BytesGoOutAtSixteenTimesTheBaudRateButNoFasterThanUsbFullSpeedBringsThem) {
  // USB full speed: 19 packets of 64 bytes a 1 ms frame, 1216 bytes; 576 in
  // synchronous mode, whose captures share the frame.
  struct Case {
    std::uint8_t mode;
    std::uint32_t baud;
    int bytes;
    double ms;
  } cases[] = {
      {usb::BitModeSync, 9600, 25, 25 / 153.6},          // one instruction-byte transfer
      {usb::BitModeAsync, 38400, 24672, 24672 / 614.4},  // one page stream
      // 1.2288 MB/s would be faster than the frames bring the bytes.
      {usb::BitModeAsync, 76800, 24672, 20 + (24672 - 20 * 1216) / 1228.8},
      {usb::BitModeAsync, 3000000, 1216000, 999 + 1216 / 48000.0},  // one second, not 25 ms
      {usb::BitModeSync, 3000000, 5760, 9 + 576 / 48000.0},
      {usb::BitModeSync, 38400, 5760, 9 + 576 / 614.4},  // 614.4 bytes a ms do not fit either
      {usb::BitModeSync, 19200, 5760, 5760 / 307.2},     // these do: the rate's pace
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.mode) << " at " << c.baud);
    MakeBoard();
    usb::AdapterOpen();
    usb::AdapterSetBitMode(isp::BitBangMask, c.mode);
    usb::AdapterBaudRate = c.baud;
    usb::AdapterSetBaudRate();
    const double before = board().PinTimeMs();
    std::vector<std::uint8_t> bytes(c.bytes, isp::BitMosi);
    std::uint32_t written = 0;
    ASSERT_EQ(usb::FT_Write(usb::AdapterHandle, bytes.data(), bytes.size(), &written), usb::FT_OK);
    EXPECT_NEAR(board().PinTimeMs() - before, c.ms, 1e-6);
    usb::AdapterClose();
  }
}

TEST_F(AdapterModel, CapturesReachTheHostInPacketsOf62AndOnlyAShortRestWaitsForTheLatencyTimer) {
  // The times from the write's start until its captures are read: a full
  // packet goes when its 62nd capture is taken (capture i at i / pace), a
  // short rest when the timer runs out after the last packet (or the burst's
  // start), again and again while captures still come.
  struct Case {
    const char* what;
    std::uint32_t baud;
    std::uint8_t latency_ms;
    int bytes;
    double ms;
  } cases[] = {
      {"two whole packets", 9600, 1, 124, 124 / 153.6},  // the write's end
      {"a packet and 4", 9600, 1, 66, 61 / 153.6 + 1},
      {"a packet and 4, the power-up timer", 9600, 16, 66, 61 / 153.6 + 16},
      {"no whole packet", 9600, 16, 30, 16},
      {"ten packets at the frames' pace", 3000000, 1, 620, 1 + 44 / 48000.0},
      {"a rest longer than the timer", 183, 2, 72, 61 / 2.928 + 2 * 2},
      // Beyond 256 packets the host reads in transfers of a size that
      // divides them (705 packets: 3 of 235) or, where none does (709 is
      // prime), of 256, the last one ended by the status packet the timer
      // sends.
      {"705 packets in whole transfers", 9600, 1, 705 * 62, 705 * 62 / 153.6},
      {"709 packets, a last transfer not full", 9600, 1, 709 * 62, (709 * 62 - 1) / 153.6 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeBoard();
    usb::AdapterOpen();
    usb::AdapterSetBitMode(isp::BitBangMask, usb::BitModeSync);
    usb::AdapterSetLatencyTimer(c.latency_ms);
    usb::AdapterBaudRate = c.baud;
    usb::AdapterSetBaudRate();
    const double before = board().PinTimeMs();
    std::vector<std::uint8_t> bytes(c.bytes, isp::BitMosi);
    std::vector<std::uint8_t> captures(c.bytes);
    std::uint32_t written = 0;
    std::uint32_t read = 0;
    ASSERT_EQ(usb::FT_Write(usb::AdapterHandle, bytes.data(), bytes.size(), &written), usb::FT_OK);
    ASSERT_EQ(usb::FT_Read(usb::AdapterHandle, captures.data(), captures.size(), &read),
              usb::FT_OK);
    EXPECT_EQ(read, captures.size());
    EXPECT_NEAR(board().PinTimeMs() - before, c.ms, 1e-6);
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
  // All but the chip's FIFO from USB have gone out when the call returns.
  EXPECT_GE(took_ms, 40.1 - 1000.0 * sim::kTxFifoBytes / (16 * 38400));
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
    // Bytes 2 and 3 shift out the echoes of bytes 1 and 2.
    const std::array<int, 4> expected = {0x00, c.b1, c.b2, c.answer};
    EXPECT_EQ(Instruction(c.b1, c.b2, c.b3, 0x00), expected)
        << std::hex << int(c.b1) << " " << int(c.b2) << " " << int(c.b3);
  }
}

TEST_F(TargetModel, InLockMode3TheFlashGivesNoDataButFusesAndSignatureStillAnswer) {
  MakeBoard();
  EnterProgrammingMode();
  SendPage(1, PagePattern(0x42));
  Wait(20);
  EXPECT_EQ(Instruction(0xAC, 0xE0, 0x00, 0xFC)[2], 0xE0);  // Write Lock bits: LB2, LB1
  Wait(10);
  struct Case {
    std::uint8_t b1, b2, b3;
    int answer;
  } cases[] = {
      {0x20, 0x00, 0x81, 0x81},  // byte 4 echoes byte 3 instead of the data
      {0x28, 0x00, 0x85, 0x85}, {0x58, 0x00, 0x00, 0xFC},
      {0x30, 0x00, 0x01, 0x97}, {0x58, 0x08, 0x00, 0xDC},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Instruction(c.b1, c.b2, c.b3, 0x00)[3], c.answer) << std::hex << int(c.b1);
  }
  Release();
  EXPECT_EQ(ReadText(File(sim::kFusesFile)), "low 0xFF high 0xDC extended 0xFD lock 0xFC\n");
}

TEST_F(TargetModel, EepromWritesChangeOnlyTheLoadedBytesAndChipEraseKeepsThemWithEesave) {
  MakeBoard();
  EnterProgrammingMode();
  // Load EEPROM Memory Page: bytes 0 and 5 of a page; Write EEPROM Memory
  // Page at 0x128 (page 0x128..0x12F); Write EEPROM Memory at 0xFFF.
  Instruction(0xC1, 0x00, 0x00, 0x11);
  Instruction(0xC1, 0x00, 0x05, 0x22);
  EXPECT_EQ(Instruction(0xC2, 0x01, 0x28, 0x00)[2], 0x01);
  Wait(3.6);
  Instruction(0xC0, 0x0F, 0xFF, 0x33);
  Wait(3.6);
  Bytes eeprom(sim::kEepromBytes, 0xFF);
  eeprom[0x128] = 0x11;
  eeprom[0x12D] = 0x22;
  eeprom[0xFFF] = 0x33;
  EXPECT_EQ(ReadBytes(File(sim::kEepromFile)), eeprom);
  struct Case {
    std::uint8_t b2, b3;
    int answer;
  } reads[] = {{0x01, 0x28, 0x11}, {0x01, 0x29, 0xFF}, {0x01, 0x2D, 0x22}, {0x0F, 0xFF, 0x33}};
  for (const Case& c : reads) {
    // Bytes 2 and 3 shift out the echoes of bytes 1 and 2, byte 4 the data.
    const std::array<int, 4> replies = Instruction(0xA0, c.b2, c.b3, 0x00);
    EXPECT_EQ(std::vector<int>(replies.begin() + 1, replies.end()),
              (std::vector<int>{0xA0, c.b2, c.answer}))
        << std::hex << int(c.b2) << int(c.b3);
  }
  // EESAVE programmed (high fuse 0xD4): Chip Erase keeps the EEPROM.
  Instruction(0xAC, 0xA8, 0x00, 0xD4);
  Wait(4.5);
  Instruction(0xAC, 0x80, 0x00, 0x00);
  Wait(9);
  EXPECT_EQ(board().eeprom(), eeprom);
  Instruction(0xAC, 0xA8, 0x00, 0xDC);
  Wait(4.5);
  Instruction(0xAC, 0x80, 0x00, 0x00);
  Wait(9);
  EXPECT_EQ(ReadBytes(File(sim::kEepromFile)), Bytes(sim::kEepromBytes, 0xFF));

  // Lock mode 2 refuses the EEPROM's writes; mode 3 its reads too.
  Instruction(0xC0, 0x00, 0x10, 0x44);
  Wait(3.6);
  Instruction(0xAC, 0xE0, 0x00, 0xFE);
  Wait(4.5);
  Instruction(0xC0, 0x00, 0x10, 0x55);
  Wait(3.6);
  EXPECT_EQ(Instruction(0xA0, 0x00, 0x10, 0x00)[3], 0x44);
  Instruction(0xAC, 0xE0, 0x00, 0xFC);
  Wait(4.5);
  EXPECT_EQ(Instruction(0xA0, 0x00, 0x10, 0x00)[3], 0x10);  // the echo of byte 3
  Release();
  const std::vector<std::string> log = Lines(ReadText(File(sim::kEventsFile)));
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
            (std::vector<std::string>{"enable", "eeprom page 0x0128", "eeprom 0x0FFF"}));
  EXPECT_TRUE(
      HasLineStartingWith(log, "violation: Write EEPROM Memory refused: the lock bits 0xFE"));
}

TEST_F(TargetModel, CorruptPageFlipsBitZeroOfThatPagesFirstByteOnly) {
  MakeBoard("fast,corrupt-page=0x0080");
  EnterProgrammingMode();
  SendPage(0, PagePattern(0x42));
  Wait(20);
  SendPage(1, PagePattern(0x42));
  Wait(20);
  Release();
  const Bytes flash = ReadBytes(File(sim::kFlashFile));
  Bytes expected = PagePattern(0x42);
  EXPECT_EQ(FlashPage(flash, 0), expected);
  expected[0] ^= 0x01;
  EXPECT_EQ(FlashPage(flash, 1), expected);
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

// Appends one line image to the transmit queue.
void Append(int state) {
  usb::AdapterTxBuffer[isp::TxLength++] = static_cast<std::uint8_t>(state);
}

// `bytes` clocked as the line image clocks them (reset low), sent in one
// asynchronous burst; at bit `moved_bit` (0: the first byte's most
// significant) MOSI takes its level in the state in which SCK rises.
void SendStream(const Bytes& bytes, int moved_bit) {
  isp::TxLength = 0;
  int mosi_before = isp::LineState & isp::BitMosi;
  int bit = 0;
  for (std::uint8_t byte : bytes) {
    for (int mask = 0x80; mask != 0; mask >>= 1, ++bit) {
      const int mosi = (byte & mask) != 0 ? isp::BitMosi : 0;
      Append(bit == moved_bit ? mosi_before : mosi);
      Append(mosi | isp::BitSck);
      Append(mosi);
      mosi_before = mosi;
    }
  }
  isp::LineState = mosi_before;
  isp::SendQueue(isp::kLineBaudRate);
}

// The event log's lines without the pin time of violations.
std::vector<std::string> LogWithoutTimes(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  for (std::string& line : lines) {
    if (const auto at = line.rfind(", at "); line.starts_with("violation: ") && at != line.npos) {
      line.erase(at);
    }
  }
  return lines;
}

TEST_F(TargetModel, WhatTheChipDoesNotPromiseToTakeIsRecordedAndNotDone) {
  struct Case {
    const char* what;
    const char* options;
    void (*stream)(IspBoardTest&);
    std::vector<std::string> log;
  } cases[] = {
      {"a page word's high byte without its low byte",
       "fast",
       [](IspBoardTest& t) {
         t.EnterProgrammingMode();
         t.Instruction(0x48, 0x00, 0x05, 0xAB);
         t.Instruction(0x4C, 0x00, 0x00, 0x00);
         t.Wait(10);
       },
       {"enable",
        "violation: Load Program Memory Page high byte for word 0x05 without its low byte loaded "
        "first (not done)",
        "page 0x0000"}},
      {"a page word's high byte after another word's low byte",
       "fast",
       [](IspBoardTest& t) {
         t.EnterProgrammingMode();
         t.Instruction(0x40, 0x00, 0x04, 0xFF);
         t.Instruction(0x48, 0x00, 0x05, 0xAB);
         t.Instruction(0x4C, 0x00, 0x00, 0x00);
         t.Wait(10);
       },
       {"enable",
        "violation: Load Program Memory Page high byte for word 0x05 without its low byte loaded "
        "first (not done)",
        "page 0x0000"}},
      {"MOSI moving with the rising SCK",
       "fast",
       [](IspBoardTest& t) {
         t.EnterProgrammingMode();
         SendStream({0xAC, 0xA0, 0xE2, 0xE2}, 24);  // the last byte's first bit: 0 to 1
         t.Wait(10);
       },
       {"enable",
        "violation: MOSI changed in the line state in which SCK rose (it must be stable before), "
        "in Write Fuse bits (not done)"}},
      {"a reset pulse shorter than two clocks of the 1 MHz factory clock",
       "fast,factory",
       [](IspBoardTest& t) {
         DriveResetLine(1);
         isp::DriveClockLine(1);
         DriveResetLine(0);  // with SCK high: no entry
         t.Wait(50);
         isp::DriveClockLine(0);
         isp::TxLength = 0;
         Append(isp::BitMosi | isp::BitReset);  // 1.63 us at 38400
         Append(isp::BitMosi);
         isp::SendQueue(38400);
         t.Wait(50);
         t.Instruction(0xAC, 0x53, 0x00, 0x00);
         t.Instruction(0xAC, 0xA0, 0xE2, 0xE2);
       },
       {"violation: reset pulse of 1.63 us, shorter than the 2 CPU clocks (2.00 us) of the 1.0 "
        "MHz clock: not taken as a reset",
        "violation: SCK clocked while reset is low, but its reset pulse was too short (no proper "
        "reset)"}},
      {"Programming Enable before the 20 ms after the reset pulse",
       "fast",
       [](IspBoardTest& t) {
         t.Enter(19);
         t.Instruction(0xAC, 0xA0, 0xE2, 0xE2);
       },
       // 19 ms after the reset byte, and three line states of 6.51 us
       {"violation: SCK clocked 19.020 ms after reset went low, before the 20 ms the target "
        "needs"}},
      {"an extended address on a part without flash above word 0xFFFF",
       "fast",
       [](IspBoardTest& t) {
         t.EnterProgrammingMode();
         t.Instruction(0x4D, 0x00, 0x01, 0x00);
         t.Wait(10);
       },
       {"enable",
        "violation: Load Extended Address byte 0x01: the ATmega1284P has no flash above word "
        "0xFFFF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeBoard(c.options);
    const std::string fuses = ReadText(File(sim::kFusesFile));
    c.stream(*this);
    EXPECT_EQ(LogWithoutTimes(ReadText(File(sim::kEventsFile))), c.log);
    EXPECT_EQ(ReadBytes(File(sim::kFlashFile)), Bytes(sim::kFlashBytes, 0xFF));
    EXPECT_EQ(ReadText(File(sim::kFusesFile)), fuses);
    EXPECT_TRUE(boxes_.texts().empty());
  }
}

TEST_F(TargetModel, LockBitsRefuseProgrammingAndABusyChipTakesOnlyPollReadyBusy) {
  // Lock mode 2 (0xFE) forbids programming flash and fuses, not programming
  // the lock bits further nor Chip Erase; 1 ms into a page write only Poll
  // RDY/BSY is taken, and a write is not done.
  struct Case {
    const char* what;
    std::uint8_t lock;  // written before the instruction; 0xFF: none
    bool busy;          // the instruction comes 1 ms into a page write
    std::array<std::uint8_t, 4> instruction;
    int answer;          // in byte 4
    const char* starts;  // the log's last line starts so
    const char* ends;    // and ends so
    std::uint8_t lock_after;
  } cases[] = {
      {"Write Program Memory Page on a locked chip",
       0xFE,
       false,
       {0x4C, 0x00, 0x00, 0x00},
       0x00,
       "violation: Write Program Memory Page refused: the lock bits 0xFE forbid programming",
       "until Chip Erase",
       0xFE},
      {"Write Lock bits on a locked chip",
       0xFE,
       false,
       {0xAC, 0xE0, 0x00, 0xFC},
       0x00,
       "lock 0xFC",
       "",
       0xFC},
      {"Chip Erase on a locked chip",
       0xFE,
       false,
       {0xAC, 0x80, 0x00, 0x00},
       0x00,
       "erase",
       "",
       0xFF},
      {"Poll RDY/BSY during a page write",
       0xFF,
       true,
       {0xF0, 0x00, 0x00, 0x00},
       0x01,
       "page 0x0000",
       "",
       0xFF},
      {"Load Program Memory Page during a page write",
       0xFF,
       true,
       {0x40, 0x00, 0x01, 0x00},
       0x01,
       "violation: Load Program Memory Page ",
       "ms into the 4.5 ms page write (not done)",
       0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeBoard();
    EnterProgrammingMode();
    if (c.lock != 0xFF) {
      Instruction(0xAC, 0xE0, 0x00, c.lock);
      Wait(10);
    }
    if (c.busy) {
      SendPage(0, Bytes(256, 0xFF));
      Wait(1);
    }
    const auto [b1, b2, b3, b4] = c.instruction;
    EXPECT_EQ(Instruction(b1, b2, b3, b4)[3], c.answer);
    const std::vector<std::string> log = LogWithoutTimes(ReadText(File(sim::kEventsFile)));
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().starts_with(c.starts) && log.back().ends_with(c.ends)) << log.back();
    EXPECT_EQ(board().fuses().lock, c.lock_after);
  }
}

// The tests' own polling client: the adapter's latency timer at 1 ms, each
// instruction in one synchronous burst at 9600 (1.6 ms with its captures);
// the answer to byte 4.
void SetLatencyForPolling() {
  usb::AdapterOpen();
  usb::AdapterSetLatencyTimer(1);
  usb::AdapterClose();
}
int Send(const isp::IspInstruction& instruction) {
  std::array<std::uint8_t, 4> replies{};
  EXPECT_TRUE(isp::TransferIspInstructions({&instruction, 1}, 9600, replies));
  return replies[3];
}
// It reads the location just written until it gives the value written, at
// most kMostPolls times, as data polling has it.
struct Poll {
  std::vector<int> answers;
  std::vector<double> at_ms;  // pin time at the start of each read
};
constexpr int kMostPolls = 50;
Poll PollUntil(IspBoardTest& t, std::array<std::uint8_t, 3> read, int want) {
  Poll poll;
  while (static_cast<int>(poll.answers.size()) < kMostPolls) {
    poll.at_ms.push_back(t.board().PinTimeMs());
    poll.answers.push_back(Send({read[0], read[1], read[2], 0x00}));
    if (poll.answers.back() == want) break;
  }
  return poll;
}

TEST_F(TargetModel, AReadOfWhatIsBeingWrittenGives0xFFUntilTheWriteEndsAndIsNoViolation) {
  // Each row: what it sets up first, the write, the busy time it starts;
  // the location written, read until it is right; and another location,
  // read once at once, which gives its contents.
  using Step = void (*)(IspBoardTest&);
  struct Case {
    const char* what;
    Step before;
    Step write;
    double busy_ms;
    std::array<std::uint8_t, 3> poll;
    int want;
    std::array<std::uint8_t, 3> other;
    int other_value;
  } cases[] = {
      {"an EEPROM byte",
       [](IspBoardTest& t) { t.Instruction(0xC0, 0x01, 0x24, 0x33); },
       [](IspBoardTest&) {
         Send({0xC0, 0x01, 0x23, 0x5A});
       },
       sim::kEepromWriteBusyMs,
       {0xA0, 0x01, 0x23},
       0x5A,
       {0xA0, 0x01, 0x24},
       0x33},
      {"an EEPROM page (a byte loaded into it, and one not loaded)",
       [](IspBoardTest& t) {
         t.Instruction(0xC0, 0x00, 0x18, 0x44);  // the next page
         t.Wait(10);
         t.Instruction(0xC0, 0x00, 0x15, 0x55);  // this page, not loaded again
       },
       [](IspBoardTest&) {
         Send({0xC1, 0x00, 0x00, 0x11});
         Send({0xC1, 0x00, 0x03, 0x22});
         Send({0xC2, 0x00, 0x10, 0x00});
       },
       sim::kEepromWriteBusyMs,
       {0xA0, 0x00, 0x13},
       0x22,
       {0xA0, 0x00, 0x18},
       0x44},
      {"the same page, its byte that was not loaded",
       [](IspBoardTest& t) { t.Instruction(0xC0, 0x00, 0x15, 0x55); },
       [](IspBoardTest&) {
         Send({0xC1, 0x00, 0x03, 0x22});
         Send({0xC2, 0x00, 0x10, 0x00});
       },
       sim::kEepromWriteBusyMs,
       {0xA0, 0x00, 0x15},
       0x55,
       {0xA0, 0x00, 0x0F},
       0xFF},
      {"a flash page, polled at a high byte in its middle",
       [](IspBoardTest& t) { t.SendPage(1, PagePattern(0x40)); },
       [](IspBoardTest& t) { t.SendPage(2, PagePattern(0x20)); },
       sim::kPageWriteBusyMs,
       {0x28, 0x01, 0x45},
       PagePattern(0x20)[2 * 0x45 + 1],
       {0x20, 0x00, 0x85},
       PagePattern(0x40)[2 * 5]},
      {"the low fuse",
       nullptr,
       [](IspBoardTest&) {
         Send({0xAC, 0xA0, 0xE2, 0xE2});
       },
       sim::kFuseWriteBusyMs,
       {0x50, 0x00, 0x00},
       0xE2,
       {0x58, 0x08, 0x00},
       0xDC},
      {"the high fuse",
       nullptr,
       [](IspBoardTest&) {
         Send({0xAC, 0xA8, 0xDE, 0xDE});
       },
       sim::kFuseWriteBusyMs,
       {0x58, 0x08, 0x00},
       0xDE,
       {0x50, 0x08, 0x00},
       0xFD},
      {"the extended fuse",
       nullptr,
       [](IspBoardTest&) {
         Send({0xAC, 0xA4, 0xFC, 0xFC});
       },
       sim::kFuseWriteBusyMs,
       {0x50, 0x08, 0x00},
       0xFC,
       {0x58, 0x08, 0x00},
       0xDC},
      {"the lock bits",
       nullptr,
       [](IspBoardTest&) {
         Send({0xAC, 0xE0, 0x00, 0xFE});
       },
       sim::kFuseWriteBusyMs,
       {0x58, 0x00, 0x00},
       0xFE,
       {0x50, 0x08, 0x00},
       0xFD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeBoard();
    EnterProgrammingMode();
    if (c.before != nullptr) {
      c.before(*this);
      Wait(10);
    }
    SetLatencyForPolling();
    c.write(*this);
    const double written_ms = board().PinTimeMs();  // the write began at most 1.7 ms before
    const auto [o1, o2, o3] = c.other;
    EXPECT_EQ(Send({o1, o2, o3, 0x00}), c.other_value);
    const Poll poll = PollUntil(*this, c.poll, c.want);
    ASSERT_GE(poll.answers.size(), 2u);
    EXPECT_EQ(poll.answers.back(), c.want);
    for (std::size_t i = 0; i + 1 < poll.answers.size(); ++i) {
      EXPECT_EQ(poll.answers[i], 0xFF) << "read " << i;
      EXPECT_LT(poll.at_ms[i] - written_ms, c.busy_ms) << "read " << i;
    }
    // The right value comes in the read that takes its answer after the write ended.
    EXPECT_GE(board().PinTimeMs() - written_ms, c.busy_ms - 1.7);
    const std::string log = ReadText(File(sim::kEventsFile));
    EXPECT_EQ(log.find("violation:"), std::string::npos) << log;
  }
}

TEST_F(TargetModel, ALoadOrWriteDuringAWriteAndAReadDuringChipEraseStayViolations) {
  struct Case {
    const char* what;
    isp::IspInstruction write;  // the instruction follows in the next burst
    isp::IspInstruction instruction;
    const char* violation;
  } cases[] = {
      {"a page loaded during an EEPROM byte write",
       {0xC0, 0x00, 0x07, 0x12},
       {0x40, 0x00, 0x01, 0x34},
       "violation: Load Program Memory Page "},
      {"an EEPROM page loaded during an EEPROM byte write",
       {0xC0, 0x00, 0x07, 0x12},
       {0xC1, 0x00, 0x01, 0x34},
       "violation: Load EEPROM Memory Page "},
      {"an EEPROM byte written during a fuse write",
       {0xAC, 0xA0, 0xE2, 0xE2},
       {0xC0, 0x00, 0x01, 0x34},
       "violation: Write EEPROM Memory "},
      {"flash read during Chip Erase",
       {0xAC, 0x80, 0x00, 0x00},
       {0x20, 0x00, 0x00, 0x00},
       "violation: Read Program Memory "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeBoard();
    EnterProgrammingMode();
    SetLatencyForPolling();
    Send(c.write);
    Send(c.instruction);
    const std::vector<std::string> log = Lines(ReadText(File(sim::kEventsFile)));
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().starts_with(c.violation)) << log.back();
    EXPECT_NE(log.back().find(" ms into the "), std::string::npos) << log.back();
  }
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
