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
// The about box's title and text.
extern const char* const kAboutTitle;
extern const char* const kAboutText;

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
  void ber1Click();
  void ComClick(int port);
  void ProgramHexClick();
  void ButtonKalClick();
  void UploadClick();
  void Timer1Timer();
  void Memo1OnkeyPress(std::uint8_t k);
  void Memo3OnkeyPress(std::uint8_t k);
  void ClearClick();
  void BaudSelChange();

  // The "COM" menu is about to open: the adapters are listed again (their
  // strings are read) and the items' tips follow.
  void ComMenuOpening();

  // Whether the window may close now; when it may, FormClose has run (the
  // settings file is written). Not while a command runs: it would leave the
  // target in reset and the adapter in bit-bang mode.
  bool FormCloseQuery();

  // The first stop signal arrived: a running command stops at its next burst
  // and the window ends once it has returned; with none running it ends now.
  // Ending writes the settings file, as a close does, and ends the event
  // loop with 128 + the signal's number.
  void StopSignalArrived();

 private:
  // Runs a long command with the other commands kept out until it ends.
  void RunCommand(const std::function<void()>& command);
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
};

}  // namespace pelorin::app

#endif  // PELORIN_APP_TFORM1_H_
