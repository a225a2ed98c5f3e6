// TForm1: the form's logic, knowing no toolkit. What each click, key, menu
// item and tick of Timer1 does, in which order it calls the core, which texts
// and fields it sets, which commands wait while a long one runs, the start,
// the close and the end after a stop signal.
//
// Owns only the form's own state: the adapters as the COM menu last listed
// them, why each port's last open failed, and whether a stop signal came
// while a command ran. The chosen port and the settings file are
// port_selection's, the commands isp's, the terminal terminal's. Draws
// nothing: a front end (app/qt/, app/win32/) builds the controls, implements
// FormView over them and forwards its events to the handlers below, on the
// window's thread only. Binds the core's fields and views to the view from
// construction to destruction; the seams (error box, pending events, file
// choice) are the front end's to bind.
#ifndef PELORIN_APP_TFORM1_H_
#define PELORIN_APP_TFORM1_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "app/form_view.h"
#include "app/port_selection.h"

namespace pelorin::app {

// The window's fixed texts and sizes, shared by the front ends.
inline constexpr const char* kCaption = "Quorvel  Pelorin";
inline constexpr int kClientWidth = 509;
inline constexpr int kClientHeight = 362;
inline constexpr int kLeft = 399;
inline constexpr int kTop = 190;
inline constexpr int kTimerIntervalMs = 100;
inline constexpr int kMemo1StartLines = 148;
inline constexpr int kBaudSelStartItem = 5;  // "9600"
inline constexpr const char* kTabCaptions[] = {"Start", "Fuses", "Flash", "Terminal"};
inline constexpr const char* kBaudItems[] = {"300",  "600",   "1200",  "2400",  "4800",
                                             "9600", "19200", "38400", "115200"};
inline constexpr const char* kComItemNames[] = {"Com11", "COM21", "COM31", "COM41", "COM51",
                                                "COM61", "COM71", "COM81", "COM91"};
// The rate every open of the chosen port starts at (port selection's).
inline constexpr std::uint32_t kPortOpenRate = 9600;
// The about box's title and text.
extern const char* const kAboutTitle;
extern const char* const kAboutText;

// The long commands, and how far the running one got: what its result
// fields and progress bar were last given.
enum class CommandKind { kFuses, kUpload };
struct CommandProgress {
  CommandKind kind = CommandKind::kFuses;
  std::string result{};  // the result field's last text
  bool erasing = false;  // the upload got past the entry's echo: the erase went out
  int pages = 0;         // the upload's pages up to the highest loaded address
  int reached = 0;       // the highest page counted as written
};
// Whether the command ended with its success text.
bool CommandSucceeded(const CommandProgress& progress);
// The line standard error gets when the window was closed during a command:
// what the command did and what the board now holds.
std::string ClosedDuringCommandText(const CommandProgress& progress);

class TForm1 {
 public:
  // Binds the core's result fields, the listing, the receive views, the
  // send boxes and the COM menu's marks to `view`, and gives the menu's items
  // their tips. Runs no handler: the front end calls FormCreate once its
  // controls stand.
  explicit TForm1(FormView& view);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Handlers.
  void FormCreate();
  void TabControl1Change();
  void beenden1Click();
  // Help -> about...: waits while a command runs, as the other commands do.
  void ber1Click();
  void ComClick(int port);
  void ProgramHexClick();
  void ButtonKalClick();
  void UploadClick();
  void Timer1Timer();
  void Memo1OnkeyPress(std::uint8_t k);
  void Memo3OnkeyPress(std::uint8_t k);
  void ClearClick();
  // The baud box's text was chosen from its list or typed and finished
  // (Enter, or the focus leaving the box): a rate reopens the port at it;
  // any other text leaves the port as it is, and the box's tip says so.
  void BaudSelChange();

  // The "COM" menu is about to open: the adapters are listed again (their
  // strings are read) and the items' tips follow.
  void ComMenuOpening();

  // Whether the window may close now; when it may, FormClose has run (the
  // settings file is written). Not while a command runs, which would leave
  // the target in reset and the adapter in bit-bang mode: the close is
  // answered instead by a stop request (the command stops at its next burst
  // and releases the board); once the command has returned, a line on
  // standard error says what it did and what the board holds, the settings
  // file is written and the event loop ends with 0 when the command
  // succeeded all the same, else 1.
  bool FormCloseQuery();

  // The first stop signal arrived: a running command stops at its next burst
  // and the window ends once it has returned; with none running it ends now.
  // Ending writes the settings file, as a close does, and ends the event
  // loop with 128 + the signal's number.
  void StopSignalArrived();

 private:
  // Runs a long command with the other commands kept out until it ends.
  void RunCommand(CommandKind kind, const std::function<void()>& command);
  void EndAfterClose();
  // Starts Timer1 unless it runs already: enabling a running timer leaves
  // its countdown alone.
  void EnableTimer1();
  // The COM items' tips: the device each port reaches and, for a port whose
  // open failed, why. With `list_adapters` the adapters are listed again.
  void UpdateComTips(bool list_adapters);
  void EndAfterStopSignal();

  FormView& view_;
  BoardAdapters com_adapters_;               // the adapters as the COM menu last listed them
  std::array<std::string, 9> com_failures_;  // why each port's last open failed, if it did
  bool stop_pending_ = false;                // a stop signal came while a command ran
  bool close_pending_ = false;               // the window was closed while a command ran
  CommandProgress progress_;                 // of the running (or last) command
  std::uint32_t port_rate_ = kPortOpenRate;  // the rate the port was last opened at
};

}  // namespace pelorin::app

#endif  // PELORIN_APP_TFORM1_H_
