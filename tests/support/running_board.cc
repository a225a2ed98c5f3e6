#include "tests/support/running_board.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "seams/file_choice.h"
#include "serial/serial_port.h"
#include "sim/isp_target.h"

namespace pelorin::testing {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point After(double ms) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

}  // namespace

std::string BuildExample(const TempDir& dir, std::string_view name, unsigned long f_cpu) {
  const std::string source =
      std::string(PELORIN_SOURCE_DIR) + "/examples/" + std::string(name) + ".c";
  const std::string elf = dir.File(std::string(name) + ".elf");
  const std::string hex = dir.File(std::string(name) + ".hex");
  const std::string build = ShellQuoted(PELORIN_AVR_GCC) +
                            " -mmcu=atmega1284p -Os -std=c99 -DF_CPU=" + std::to_string(f_cpu) +
                            "UL -o " + ShellQuoted(elf) + " " + ShellQuoted(source) + " && " +
                            ShellQuoted(PELORIN_AVR_OBJCOPY) + " -O ihex -R .eeprom " +
                            ShellQuoted(elf) + " " + ShellQuoted(hex);
  if (RunCommand(build) != 0) {
    ADD_FAILURE() << "cannot build " << source;
    return "";
  }
  return hex;
}

std::vector<std::uint8_t> FlashImageOf(const TempDir& dir, const std::string& hex) {
  const std::string bin = hex + ".bin";
  const std::string convert = ShellQuoted(PELORIN_AVR_OBJCOPY) + " -I ihex -O binary " +
                              ShellQuoted(hex) + " " + ShellQuoted(bin);
  EXPECT_EQ(RunCommand(convert), 0) << convert;
  std::vector<std::uint8_t> flash = dir.ReadBytes(std::filesystem::path(bin).filename().string());
  EXPECT_LE(flash.size(), sim::kFlashBytes);
  flash.resize(sim::kFlashBytes, 0xFF);
  return flash;
}

isp::UploadOutcome UploadHex(const std::string& hex) {
  seams::FileChoiceHandler before =
      seams::SetFileChoiceHandler([hex](const std::string&) { return hex; });
  const isp::UploadOutcome outcome = isp::Upload();
  seams::SetFileChoiceHandler(std::move(before));
  return outcome;
}

std::string ReadSerialUntil(std::string_view wanted, double timeout_ms) {
  std::string text;
  const Clock::time_point deadline = After(timeout_ms);
  while (text.find(wanted) == std::string::npos && Clock::now() < deadline) {
    const std::int32_t byte = serial::SerialReadByte();
    if (byte >= 0) text += static_cast<char>(byte);
  }
  return text;
}

std::string ReadSerialFor(double ms) {
  std::string text;
  const Clock::time_point deadline = After(ms);
  while (Clock::now() < deadline) {
    const std::int32_t byte = serial::SerialReadByte();
    if (byte >= 0) text += static_cast<char>(byte);
  }
  return text;
}

std::string ReadSerialForBoardTime(const sim::VirtualBoard& board, double board_ms) {
  constexpr double kMostLateMs = 60000;
  std::string text;
  const double until_s = board.cpu_seconds() + board_ms / 1000.0;
  const Clock::time_point deadline = After(board_ms + kMostLateMs);
  while (board.cpu_seconds() < until_s && Clock::now() < deadline) {
    const std::int32_t byte = serial::SerialReadByte();
    if (byte >= 0) text += static_cast<char>(byte);
  }
  return text;
}

void WriteSerial(std::string_view text) {
  for (char c : text) serial::SerialWriteByte(static_cast<std::uint8_t>(c));
}

bool WaitForCpu(const sim::VirtualBoard& board, sim::CpuState state, double timeout_ms) {
  const Clock::time_point deadline = After(timeout_ms);
  while (board.cpu_state() != state) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace pelorin::testing
