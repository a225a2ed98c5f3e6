#include "isp/line_image.h"

#include <algorithm>

#include "usb/d2xx_unit.h"

namespace pelorin::isp {

// The module's state at its start values; ResetLineImage() restores them.
std::int32_t LineState = BitMosi;
std::int32_t TxLength = 0;
std::int32_t IspReply = 0;
std::uint8_t SyncLatencyTimerMs = 0;

MinimumSyncLatency::MinimumSyncLatency() : previous_(SyncLatencyTimerMs) {
  SyncLatencyTimerMs = usb::kMinLatencyTimerMs;
}

MinimumSyncLatency::~MinimumSyncLatency() {
  SyncLatencyTimerMs = previous_;
}

void ResetLineImage() {
  LineState = BitMosi;
  TxLength = 0;
  IspReply = 0;
  SyncLatencyTimerMs = 0;
}

namespace {

void SetBit(int bit, std::int32_t level) {
  if (level != 0) {
    LineState |= bit;
  } else {
    LineState &= ~bit;
  }
}

// The stream is not bounded here: callers keep it within AdapterTxBuffer (the
// largest, one flash page, is 24,672 bytes). A byte beyond it is dropped
// rather than written past the buffer.
void AppendLineState() {
  if (TxLength >= 0 && static_cast<std::size_t>(TxLength) < usb::kAdapterBufferSize) {
    usb::AdapterTxBuffer[TxLength] = static_cast<std::uint8_t>(LineState & 0xFF);
  }
  ++TxLength;
}

// Opens a synchronous burst at `rate`.
void OpenSyncBurst(std::uint32_t rate) {
  usb::AdapterOpen();
  usb::AdapterSetBitMode(BitBangMask, usb::BitModeSync);
  if (SyncLatencyTimerMs != 0) usb::AdapterSetLatencyTimer(SyncLatencyTimerMs);
  usb::AdapterBaudRate = rate;
  usb::AdapterSetBaudRate();
}

void DriveLine(int bit, std::int32_t level) {
  TxLength = 0;
  SetBit(bit, level);
  AppendLineState();
  SendQueue(kLineBaudRate);
}

}  // namespace

bool SendQueue(std::uint32_t rate) {
  const std::uint32_t failures = usb::AdapterFailures;
  usb::AdapterOpen();
  usb::AdapterSetBitMode(BitBangMask, usb::BitModeAsync);
  usb::AdapterBaudRate = rate;
  usb::AdapterSetBaudRate();
  const std::uint32_t written = usb::AdapterWrite(TxLength);
  usb::AdapterClose();
  return TxLength > 0 && written == static_cast<std::uint32_t>(TxLength) &&
         usb::AdapterFailures == failures;
}

void ResetAdapterMode() {
  usb::AdapterOpen();
  usb::AdapterSetBitMode(BitBangMask, usb::BitModeReset);
  usb::AdapterClose();
}

void AppendDataBit(std::int32_t level) {
  SetBit(BitMosi, level);
  AppendLineState();
}

void AppendClockLevel(std::int32_t level) {
  SetBit(BitSck, level);
  AppendLineState();
}

void DriveDataLine(std::int32_t level) {
  DriveLine(BitMosi, level);
}
void DriveClockLine(std::int32_t level) {
  DriveLine(BitSck, level);
}
void DriveResetLine(std::int32_t level) {
  DriveLine(BitReset, level);
}

void QueueIspByte(std::uint8_t value) {
  for (int mask = 0x80; mask != 0; mask >>= 1) {
    AppendDataBit(value & mask);
    AppendClockLevel(1);
    AppendClockLevel(0);
  }
}

std::int32_t DecodeIspReply(const std::uint8_t* captures) {
  std::int32_t reply = 0;
  for (int i = 0; i < 8; ++i) {
    reply = reply * 2 + ((captures[3 * i + 3] & BitMiso) != 0 ? 1 : 0);
  }
  return reply;
}

void TransferIspByte(std::uint8_t value) {
  TxLength = 0;
  LineState = 0;
  AppendLineState();
  QueueIspByte(value);
  OpenSyncBurst(kLineBaudRate);
  usb::AdapterWrite(kTransferStates);
  usb::AdapterRead(kTransferStates);
  IspReply = DecodeIspReply(usb::AdapterRxBuffer.data());
  usb::AdapterClose();
}

void QueueIspInstruction(const IspInstruction& instruction) {
  for (std::uint8_t byte : instruction) QueueIspByte(byte);
}

IspInstructionReplies TransferIspInstruction(const IspInstruction& instruction) {
  IspInstructionReplies replies{};
  for (std::size_t i = 0; i < instruction.size(); ++i) {
    TransferIspByte(instruction[i]);
    replies[i] = static_cast<std::uint8_t>(IspReply);
  }
  return replies;
}

static_assert(WholePacketStates(1 + kMaxBurstInstructions * kInstructionStates) <=
              usb::kAdapterBufferSize);
static_assert(WholePacketStates(2 + kMaxBurstInstructions * 4 * kTwoStateByteStates) <=
              usb::kAdapterBufferSize);

bool TransferIspInstructions(std::span<const IspInstruction> instructions, std::uint32_t rate,
                             std::span<std::uint8_t> replies) {
  const std::size_t count = std::min(instructions.size(), kMaxBurstInstructions);
  TxLength = 0;
  LineState = 0;
  AppendLineState();
  for (std::size_t i = 0; i < count; ++i) QueueIspInstruction(instructions[i]);
  while (static_cast<std::size_t>(TxLength) < WholePacketStates(TxLength)) AppendLineState();
  const std::int32_t states = TxLength;
  OpenSyncBurst(rate);
  usb::AdapterWrite(states);
  const std::uint32_t captured = usb::AdapterRead(states);
  usb::AdapterClose();
  // Byte k of the burst owns captures 24k + 1 ... 24k + 24, decoded as one
  // transfer's captures that start 24k further on.
  const std::size_t bytes = std::min(4 * count, replies.size());
  const bool complete = captured == static_cast<std::uint32_t>(states);
  for (std::size_t k = 0; k < bytes; ++k) {
    replies[k] = complete ? static_cast<std::uint8_t>(
                                DecodeIspReply(usb::AdapterRxBuffer.data() + kIspByteStates * k))
                          : 0;
  }
  return complete;
}

void AppendTwoStateInstruction(const IspInstruction& instruction,
                               std::vector<std::uint8_t>* states) {
  for (std::uint8_t byte : instruction) {
    for (int mask = 0x80; mask != 0; mask >>= 1) {
      const std::uint8_t data = (byte & mask) != 0 ? BitMosi : 0;
      states->push_back(data);           // data set, SCK low
      states->push_back(data | BitSck);  // SCK high: the chip samples the bit
    }
  }
}

bool TransferTwoStateInstructions(std::span<const IspInstruction> instructions, std::uint32_t rate,
                                  std::span<std::uint8_t> replies) {
  const std::size_t count = std::min(instructions.size(), kMaxBurstInstructions);
  std::vector<std::uint8_t> states = {0};  // reset, clock and data low
  states.reserve(2 + count * 4 * kTwoStateByteStates);
  for (std::size_t i = 0; i < count; ++i) AppendTwoStateInstruction(instructions[i], &states);
  states.push_back(static_cast<std::uint8_t>(states.back() & ~BitSck));
  states.resize(WholePacketStates(states.size()), states.back());
  std::copy(states.begin(), states.end(), usb::AdapterTxBuffer.begin());
  TxLength = static_cast<std::int32_t>(states.size());
  LineState = states.back();
  OpenSyncBurst(rate);
  usb::AdapterWrite(TxLength);
  const std::uint32_t captured = usb::AdapterRead(TxLength);
  usb::AdapterClose();
  // Capture k shows the pins before state k went out: bit i of byte k is
  // answered by capture 1 + 16k + 2i + 2, taken while its SCK was high.
  const std::size_t bytes = std::min(4 * count, replies.size());
  const bool complete = captured == states.size();
  for (std::size_t k = 0; k < bytes; ++k) {
    std::uint8_t reply = 0;
    for (int i = 0; complete && i < 8; ++i) {
      const std::uint8_t capture = usb::AdapterRxBuffer[3 + kTwoStateByteStates * k + 2 * i];
      reply = static_cast<std::uint8_t>(reply << 1 | ((capture & BitMiso) != 0 ? 1 : 0));
    }
    replies[k] = reply;
  }
  return complete;
}

}  // namespace pelorin::isp
