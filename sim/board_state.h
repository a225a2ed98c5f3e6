// The virtual board's state directory, so that a board outlives the process
// like a real one.
//
// Owns the files in DIR: flash.bin (the 131,072 bytes of flash), eeprom.bin
// (the 4,096 bytes of EEPROM; a board made before it had one gets an erased
// one), fuses.txt
// (one line, "low 0xXX high 0xXX extended 0xXX lock 0xXX"; bits the chip
// does not have are taken as 1 whatever the line holds), events.log (one
// line per programming event, keyword first; past kEventsLogMaxBytes it
// becomes events.log.1 and a new one starts) and board.lock, which the
// process that opened the directory holds (flock) for as long as it keeps the
// state open, with its process id in it: two processes never drive one board
// at once. The virtual board calls it;
// nothing else touches these files. flash.bin, eeprom.bin and fuses.txt are
// replaced whole through a temporary file and a rename, events.log grows by
// whole lines (a line a full disk took only part of is cut off again), so a
// crash never leaves half a file; an unfinished last line of the log (left
// by a crash, or by an older version) is dropped at the open, with a note.
// The temporary files of a process that has gone (killed in a save) are
// removed at the open. A damaged or foreign file is reported with its path
// and never overwritten.
//
// A relative DIR is taken from the working directory and kept as the
// absolute path it resolves to (a name that begins with a blank is refused).
// DIR may be shared with other users, so it is taken only when it is owned
// by this user and not writable by others unless it has the sticky bit; and
// only when it is new, empty or already holds a board's files. Every file in
// it is reached through the directory opened once, none through a symbolic
// link (one is refused with its path), each one opened is checked on its
// descriptor to be this user's (another user's file, which a sticky directory
// lets them plant, is refused with its path), and temporary files are made
// new (O_EXCL).
#ifndef PELORIN_SIM_BOARD_STATE_H_
#define PELORIN_SIM_BOARD_STATE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/isp_target.h"

namespace pelorin::sim {

inline constexpr const char* kFlashFile = "flash.bin";
inline constexpr const char* kEepromFile = "eeprom.bin";
inline constexpr const char* kFusesFile = "fuses.txt";
inline constexpr const char* kEventsFile = "events.log";
inline constexpr const char* kLockFile = "board.lock";
inline constexpr const char* kOldEventsFile = "events.log.1";
// events.log is rotated once it would grow past this; opening a board reads
// no more than kEventsTailBytes of it, the lines its checks need.
inline constexpr std::size_t kEventsLogMaxBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kEventsTailBytes = 4096;

// fuses.txt's one line, and back. Parsing accepts exactly that line, with or
// without its line end.
std::string FusesLine(const Fuses& fuses);
std::optional<Fuses> ParseFusesLine(std::string_view text);
// Whether `line` (without its line end) is one of the event log's lines.
bool IsEventLine(std::string_view line);

class BoardState {
 public:
  // Takes DIR for this process, creates every missing file (erased flash,
  // `new_fuses`, an empty log) and loads flash and fuses into `memory`. Null
  // with `*error` naming the directory when it is refused (see above) or
  // another process holds it, or naming the file when one cannot be made or
  // read.
  static std::unique_ptr<BoardState> Open(const std::filesystem::path& dir, const Fuses& new_fuses,
                                          ChipMemory* memory, std::string* error);
  ~BoardState();
  BoardState(const BoardState&) = delete;
  BoardState& operator=(const BoardState&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  // What the open mended and the user should hear of (an unfinished last
  // line of events.log dropped), or "".
  const std::string& note() const { return note_; }

  // Loads flash, EEPROM and fuses again if another process changed them
  // since this one last loaded or saved them, or a save of them failed.
  bool Refresh(ChipMemory* memory, std::string* error);

  // False with `*error` (the path and the system's reason) when the file
  // could not be written; it then holds what it held before.
  bool SaveFlash(const ChipMemory& memory, std::string* error);
  bool SaveEeprom(const ChipMemory& memory, std::string* error);
  bool SaveFuses(const Fuses& fuses, std::string* error);
  bool AppendEvent(const std::string& line, std::string* error);
  // The next Refresh loads flash and fuses from disk whatever their stamps.
  void Forget() { flash_stamp_ = eeprom_stamp_ = fuses_stamp_ = {}; }

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    bool operator==(const Stamp& other) const;
  };

  // The end of a message about a state file the board refuses.
  static constexpr const char* kLeftAlone = "; the file is left as it is";

  explicit BoardState(std::filesystem::path dir) : dir_(std::move(dir)) {}
  bool OpenDir(std::string* error);
  bool Lock(std::string* error);
  std::filesystem::path PathOf(const char* name) const { return dir_ / name; }
  bool Exists(const char* name, bool* exists, std::string* error) const;
  bool ReadWhole(const char* name, std::vector<char>* data, Stamp* stamp, std::string* error) const;
  // Checks the last whole lines of events.log; `*whole_lines_end` gets where
  // they end when a last line without its line end follows them.
  bool CheckEventsTail(std::optional<off_t>* whole_lines_end, std::string* error) const;
  bool DropUnfinishedLine(off_t whole_lines_end, std::string* error);
  void RemoveStaleTemporaries();
  // The open file `name` as `fd`: a regular file of this user, or false with
  // `*error` naming it.
  bool CheckOpened(int fd, const char* name, struct stat* st, std::string* error) const;
  // Why opening `name` failed (errno): whose it is when another user's.
  std::string OpenFailed(const char* name, const char* what) const;
  std::string NotOwned(const char* name, unsigned owner) const;  // owner: a uid_t
  // Which of flash.bin, eeprom.bin and fuses.txt the directory holds.
  struct Present {
    bool flash = false;
    bool eeprom = false;
    bool fuses = false;
  };
  // Loads the files that are there into `memory`.
  bool LoadPresent(const Present& present, ChipMemory* memory, std::string* error);
  // Makes the missing ones: erased flash and EEPROM, `new_fuses`.
  bool MakeMissing(const Present& present, const Fuses& new_fuses, ChipMemory* memory,
                   std::string* error);
  bool LoadFlash(ChipMemory* memory, std::string* error);
  bool LoadEeprom(ChipMemory* memory, std::string* error);
  bool LoadFuses(ChipMemory* memory, std::string* error);
  bool StampOf(const char* name, Stamp* stamp, std::string* error) const;
  bool Replace(const char* name, const void* data, std::size_t size, Stamp* stamp,
               std::string* error);
  bool OpenEvents(bool create_new, std::string* error);
  bool RotateEvents(std::string* error);

  std::filesystem::path dir_;
  int dir_fd_ = -1;
  int lock_fd_ = -1;
  int events_fd_ = -1;
  std::size_t events_size_ = 0;
  Stamp flash_stamp_;
  Stamp eeprom_stamp_;
  Stamp fuses_stamp_;
  std::string note_;
};

}  // namespace pelorin::sim

#endif  // PELORIN_SIM_BOARD_STATE_H_
