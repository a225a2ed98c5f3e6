#include "tests/sim/board_fixture.h"

#include <stdlib.h>

#include <sstream>

#include "isp/line_image.h"
#include "sim/virtual_backend.h"
#include "usb/backend.h"

namespace pelorin::testing {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void IspBoardTest::TearDown() {
  // Closes whatever is open and drops the board before its directory goes.
  usb::InstallAdapterBackend(usb::MakeAbsentAdapterBackend());
}

sim::VirtualBoard& IspBoardTest::MakeBoard(const std::string& options, bool steady_clock) {
  dir_ = std::make_unique<TempDir>();
  std::string error;
  auto backend = sim::MakeVirtualAdapterBackend(dir_->path().string() + "," + options, &error);
  EXPECT_TRUE(backend) << error;
  usb::InstallAdapterBackend(std::move(backend));
  isp::ResetLineImage();  // a fresh board meets the line image of a fresh program
  if (!steady_clock) board().StopSteadyClock();
  return board();
}

int IspBoardTest::Enter(double wait_ms) {
  isp::DriveClockLine(0);
  Wait(50);
  isp::DriveResetLine(0);
  Wait(50);
  isp::DriveResetLine(1);
  Wait(50);
  isp::DriveResetLine(0);
  Wait(wait_ms);
  isp::TransferIspByte(0xAC);
  isp::TransferIspByte(0x53);
  isp::TransferIspByte(0x00);
  return isp::IspReply;
}

void IspBoardTest::EnterProgrammingMode() {
  ASSERT_EQ(Enter(), 0x53);
  isp::TransferIspByte(0x00);
  Wait(10);
}

std::array<int, 4> IspBoardTest::Instruction(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                                             std::uint8_t b4) {
  std::array<int, 4> replies{};
  const std::uint8_t bytes[] = {b1, b2, b3, b4};
  for (int i = 0; i < 4; ++i) {
    isp::TransferIspByte(bytes[i]);
    replies[i] = isp::IspReply;
  }
  return replies;
}

void IspBoardTest::SendPage(int page, const std::vector<std::uint8_t>& bytes, std::uint32_t rate,
                            void (*queue)(std::uint8_t)) {
  const int word_address = page * sim::kPageWords;
  isp::TxLength = 0;
  for (int j = 0; j < sim::kPageWords; ++j) {
    for (std::uint8_t opcode : {0x40, 0x48}) {
      queue(opcode);
      queue(0x00);
      queue(static_cast<std::uint8_t>(j));
      queue(bytes[2 * j + (opcode == 0x48 ? 1 : 0)]);
    }
  }
  queue(0x4C);
  queue(static_cast<std::uint8_t>(word_address >> 8));
  queue(static_cast<std::uint8_t>(word_address & 0xFF));
  queue(0x00);
  isp::SendQueue(rate);
}

void IspBoardTest::Release() {
  isp::DriveClockLine(0);
  isp::DriveResetLine(1);
  isp::ResetAdapterMode();
}

}  // namespace pelorin::testing
