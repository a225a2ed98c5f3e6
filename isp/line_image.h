// The line image and instruction-byte clocking.
//
// Owns LineState (the levels of the adapter's bit-bang lines as one byte),
// TxLength (bytes queued in AdapterTxBuffer) and IspReply (the target's answer
// to the last transfer). Turns single line changes and whole instruction
// bytes into line-image bytes and sends them through D2XXUnit, one burst
// each; a queued stream is sent by its caller in a burst of its own. Every
// 4-byte serial programming instruction goes out through here as one unit:
// queued into a stream (the upload's pages), transferred byte by byte (the
// fuse writes, the chip erase) or many in one burst (the read-back). Checks
// no adapter result: a failed call shows D2XXUnit's error box and ends its
// burst, and within a command every later burst (usb/d2xx_unit.h).
#ifndef PELORIN_ISP_LINE_IMAGE_H_
#define PELORIN_ISP_LINE_IMAGE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pelorin::isp {

inline constexpr int BitMosi = 0x80;   // data to the target, driven
inline constexpr int BitSck = 0x40;    // serial clock, driven
inline constexpr int BitMiso = 0x20;   // data from the target, read back only
inline constexpr int BitReset = 0x08;  // target reset, driven
inline constexpr std::uint8_t BitBangMask = BitMosi | BitSck | BitReset;

// Bit-bang rate of single-line changes and instruction-byte transfers.
inline constexpr std::uint32_t kLineBaudRate = 9600;
// Line-image bytes of one instruction byte (3 per bit), and of a transfer.
inline constexpr int kIspByteStates = 24;
inline constexpr int kTransferStates = kIspByteStates + 1;

extern std::int32_t LineState;  // 0x80 at start: data high, clock and reset low
extern std::int32_t TxLength;
extern std::int32_t IspReply;
// The latency timer every synchronous burst sets before it reads (the
// read-back and the fast upload hold the minimum for their run, see
// MinimumSyncLatency); 0 at start: the bursts leave the adapter's timer as it
// is.
extern std::uint8_t SyncLatencyTimerMs;

// Holds SyncLatencyTimerMs at the adapter's minimum while it lives, then puts
// back what was there: for the commands made of many small synchronous
// bursts (the read-back, the fast upload), each of which would otherwise wait
// out the adapter's default timer (16 ms) for its captures.
class MinimumSyncLatency {
 public:
  MinimumSyncLatency();
  ~MinimumSyncLatency();
  MinimumSyncLatency(const MinimumSyncLatency&) = delete;
  MinimumSyncLatency& operator=(const MinimumSyncLatency&) = delete;

 private:
  std::uint8_t previous_;
};

// Puts LineState, TxLength, IspReply and SyncLatencyTimerMs back to their
// start values.
void ResetLineImage();

// Set or clear one bit of LineState (level 0: low, else high), then append
// the low byte of LineState to the transmit queue.
void AppendDataBit(std::int32_t level);
void AppendClockLevel(std::int32_t level);

// Drop the queue, change one line, send that single line image at once.
void DriveDataLine(std::int32_t level);
void DriveClockLine(std::int32_t level);
void DriveResetLine(std::int32_t level);

// Send the queue (TxLength bytes) in one asynchronous burst at `rate`;
// nothing is read back. True when the whole queue was written.
bool SendQueue(std::uint32_t rate);
// The short burst that gives the adapter's lines back to their serial
// function (bit mode reset).
void ResetAdapterMode();

// Append the 24 line images of `value`, most significant bit first; sends nothing.
void QueueIspByte(std::uint8_t value);
// Clock `value` out with reset, clock and data low first, in synchronous
// mode, and assemble the target's answer into IspReply.
void TransferIspByte(std::uint8_t value);

// One 4-byte serial programming instruction, byte 1 first.
using IspInstruction = std::array<std::uint8_t, 4>;
// Line images of one instruction; the most whole instructions one burst
// carries after its leading byte (65,535 / 96 = 682, 2,728 instruction bytes).
inline constexpr int kInstructionStates = 4 * kIspByteStates;
inline constexpr std::size_t kMaxBurstInstructions = (65536 - 1) / kInstructionStates;

// The adapter sends its captures to the host in USB packets of 62 (64 bytes,
// two of them its modem status): a full one as soon as it is full, a short
// one only when its latency timer runs out (FTDI AN232B-04, "Data
// Throughput, Latency and Handshaking"). A synchronous burst of the commands
// beyond the window ends with quiet line images (the last one repeated)
// until its captures fill whole packets, so its read waits for no timer.
inline constexpr int kCapturesPerPacket = 62;
// `states` rounded up to whole packets of captures.
constexpr std::size_t WholePacketStates(std::size_t states) {
  return (states + kCapturesPerPacket - 1) / kCapturesPerPacket * kCapturesPerPacket;
}

// The target's answers to the four bytes of an instruction, byte 1 first.
using IspInstructionReplies = std::array<std::uint8_t, 4>;

// Appends the 96 line images of `instruction`; sends nothing.
void QueueIspInstruction(const IspInstruction& instruction);
// Clocks `instruction` byte by byte, each in a transfer of its own as
// TransferIspByte clocks it; IspReply then holds the answer to byte 4.
IspInstructionReplies TransferIspInstruction(const IspInstruction& instruction);
// Clocks `instructions` (at most kMaxBurstInstructions) in one synchronous
// burst at `rate`, from the all-low state with one leading byte as
// TransferIspByte does, ending on whole packets of captures, and puts the
// target's answer to every byte in `replies` (4 per instruction, in order).
// False when fewer captures came back than were written: their replies are
// then left as 0.
bool TransferIspInstructions(std::span<const IspInstruction> instructions, std::uint32_t rate,
                             std::span<std::uint8_t> replies);

// Two line images a bit, as the commands beyond the window clock (the
// read-back and the fast upload): the data bit set with SCK low, then SCK
// high with the data unchanged, so MOSI changes only while SCK is low and
// each SCK phase lasts one line image. The target's answer to a bit is the
// capture taken while SCK is high.
inline constexpr int kTwoStateBitStates = 2;
inline constexpr int kTwoStateByteStates = 8 * kTwoStateBitStates;
// Appends the 16 line images of each byte of `instruction`, most significant
// bit first, with reset low.
void AppendTwoStateInstruction(const IspInstruction& instruction,
                               std::vector<std::uint8_t>* states);
// Clocks `instructions` (at most kMaxBurstInstructions) two line images a bit
// in one synchronous burst at `rate`: one leading all-low state, the
// instructions, one state that takes SCK low again, repeated until the
// captures fill whole packets. Puts the target's answer
// to every byte in `replies` (4 per instruction). False when fewer captures
// came back than were written: their replies are then left as 0.
bool TransferTwoStateInstructions(std::span<const IspInstruction> instructions, std::uint32_t rate,
                                  std::span<std::uint8_t> replies);

// The reply in the captures of one transfer: bit 5 of captures 3, 6, ..., 24,
// most significant bit first.
std::int32_t DecodeIspReply(const std::uint8_t* captures);

}  // namespace pelorin::isp

#endif  // PELORIN_ISP_LINE_IMAGE_H_
