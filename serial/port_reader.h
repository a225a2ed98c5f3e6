// The receiving side of the open port: a thread that drains the device into a
// bounded buffer as bytes arrive, so that how busy the window's thread is
// decides only when received bytes are shown, not whether they are kept.
//
// PortReader owns that thread, the buffer and its count. It asks the device
// for its waiting count once per read burst and reads that many bytes in one
// call. The buffer holds at most kHeldBytes; once full, the reader takes
// nothing more from the device, whose own queue then holds (or, on a real
// line, drops) the rest. The serial module makes one reader per open port and
// is its only caller; the descriptor stays the module's, opened and closed
// there, and is read only by the reader while it lives. The thread's loop and
// the device calls are the platform's (posix/port_reader.cc,
// win32/port_reader.cc); the thread's start and end and the buffer's rules
// are here (port_reader.cc).
#ifndef PELORIN_SERIAL_PORT_READER_H_
#define PELORIN_SERIAL_PORT_READER_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace pelorin::serial {

class PortReader {
 public:
  // What the views can hold at most: 10,000 lines of 26 characters. More
  // held bytes than this could not all be shown anyway.
  static constexpr std::size_t kHeldBytes = 256 * 1024;

  // Starts reading `fd`, which must stay open until the reader is destroyed;
  // nothing is started when the reader's wake-up (an eventfd) cannot be
  // made: started() is false and the port must not be used.
  explicit PortReader(int fd);
  // Stops the thread and waits for it; the held bytes are gone.
  ~PortReader();
  PortReader(const PortReader&) = delete;
  PortReader& operator=(const PortReader&) = delete;

  // The bytes taken from the device and not yet handed out.
  std::size_t Held() const { return held_count_.load(std::memory_order_acquire); }
  // Those, plus the bytes the device held beyond the room left when the
  // buffer last ran full (counted once per burst, not asked again): the
  // received bytes not yet handed out, as far as known without asking.
  std::size_t Waiting() const { return Held() + beyond_room_.load(std::memory_order_acquire); }
  // Appends the held bytes to `out`, the oldest first, at most `most`; the
  // number appended. Taking from a full buffer also counts the bytes the
  // device holds, once.
  std::size_t Take(std::vector<std::uint8_t>& out, std::size_t most);
  // The next held byte, waiting up to `wait_ms` for one to arrive; -1 when
  // none came or the line hung up.
  std::int32_t TakeByte(std::int32_t wait_ms);
  // Discards the device's received bytes and the held ones, and returns once
  // both are gone.
  void Purge();
  bool started() const { return thread_.joinable(); }
  // Whether the line ended (hung up, or a file read to its end): the reader
  // takes nothing more. Held bytes are still handed out.
  bool Ended() const { return ended_.load(std::memory_order_acquire); }

 private:
  // The platform's: the thread's loop, between bursts woken by Wake.
  void Run();
  // Reads one burst: the device's waiting count, then that many bytes, at
  // most the room left. False when the line ended.
  bool ReadBurst();
  void Wake();
  // The platform's wake-up descriptor for wake_fd_ (-1 when it needs none,
  // kWakeFailed when it could not be made: then nothing starts), and its
  // release.
  static constexpr int kWakeFailed = -2;
  static int MakeWake();
  void DropWake();
  // After the device's received bytes were discarded: the held ones go too,
  // and the purge is done. mutex_ held.
  void DropHeld();
  // Holds the `got` bytes of burst_ that the device gave out of `waiting`.
  void HoldBurst(std::size_t got, std::size_t waiting);
  // The line ended: nothing more is taken from it. mutex_ held.
  void EndLine();
  // The received bytes the device holds; 0 when it cannot tell.
  static std::size_t DeviceWaiting(int fd);

  int fd_;
  int wake_fd_;  // an eventfd: stop, purge, or room again in a full buffer
  mutable std::mutex mutex_;
  std::condition_variable arrived_;  // bytes held, a purge done, or the line ended
  std::vector<std::uint8_t> held_;
  std::size_t next_ = 0;  // the first byte of held_ not yet handed out
  std::atomic<std::size_t> held_count_{0};
  std::atomic<std::size_t> beyond_room_{0};
  std::atomic<bool> ended_{false};
  bool stop_ = false;
  std::uint64_t purges_asked_ = 0;
  std::uint64_t purges_done_ = 0;
  std::vector<std::uint8_t> burst_;
  std::thread thread_;
};

}  // namespace pelorin::serial

#endif  // PELORIN_SERIAL_PORT_READER_H_
