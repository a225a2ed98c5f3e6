// The Win32 window's control and menu identifiers, and the names of its
// window classes: how the window routes WM_COMMAND and WM_NOTIFY, and how a
// program that drives the window by messages finds each control
// (GetDlgItem on the control's parent, the panel or the main window).
#ifndef PELORIN_APP_WIN32_CONTROL_IDS_H_
#define PELORIN_APP_WIN32_CONTROL_IDS_H_

namespace pelorin::app::win32 {

inline constexpr const wchar_t* kFormClass = L"PelorinTForm1";
inline constexpr const wchar_t* kPanelClass = L"PelorinPanel";
inline constexpr const wchar_t* kReceiveClass = L"PelorinReceiveBox";
inline constexpr const wchar_t* kPictureClass = L"PelorinPicture";

// Controls; the panels are children of the main window, every other control
// a child of its panel.
enum ControlId : int {
  kTabControl1 = 100,
  kPanelStart,
  kPanelProgram,
  kPanelUpload,
  kPanelTerminal,
  kImage1,
  kGroupBox1,
  kGroupBox2,
  kProgramHex,
  kEdit4,
  kButtonKal,
  kEdit5,
  kMemo1,
  kProgressBar2,
  kUpload,
  kEdit6,
  kLabel8,
  kLabel9,
  kLabel10,
  kLabel11,
  kLabel2,
  kMemoBinOut,
  kMemoTextOut,
  kMemoBinIn,
  kMemoTextIn,
  kClear,
  kBaudSel,
};

// Menu items: "End", "COM1:" to "COM9:" (kCom11 + n - 1), "about...".
enum MenuId : int {
  kBeenden1 = 200,
  kCom11 = 201,  // to 209
  kBer1 = 220,
};

// Timer1's identifier for SetTimer.
inline constexpr unsigned kTimer1 = 1;

}  // namespace pelorin::app::win32

#endif  // PELORIN_APP_WIN32_CONTROL_IDS_H_
