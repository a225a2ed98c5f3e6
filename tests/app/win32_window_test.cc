// The Win32 window under Wine, driven by messages as a user's clicks and keys
// send them: a click on each tab and button, the menu's commands, characters
// typed into the send boxes. The adapter is the test ftd2xx.dll (the virtual
// board, one per process: each ctest run chooses its board with a filter),
// COM3 a pseudo-terminal that answers each byte b with b + 1
// (serial/windows_com_test.py). The modal boxes and the file dialog are
// answered from a second thread, as a user would: their texts read, the
// file name typed, OK pressed.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/port_selection.h"
#include "app/win32/control_ids.h"
#include "app/win32/seams.h"
#include "app/win32/wide_text.h"
#include "app/win32/window.h"
#include "board/board_choice.h"
#include "serial/serial_port.h"
#include "terminal/display.h"
#include "terminal/receive_lines.h"
#include "tests/support/temp_dir.h"

namespace pelorin::app::win32 {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// A Linux path (of the build tree) as Wine reaches it.
std::string WinePath(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

// The 128 KiB image an Intel HEX file gives an erased flash, read here on
// its own (data, extended segment and extended linear address records).
std::string ImageOf(const std::string& hex) {
  std::string image(131072, '\xFF');
  std::istringstream in(hex);
  std::uint32_t base = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 11 || line[0] != ':') continue;
    auto byte = [&](std::size_t i) {
      return static_cast<std::uint32_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16));
    };
    const std::uint32_t count = byte(0);
    const std::uint32_t address = byte(1) << 8 | byte(2);
    const std::uint32_t type = byte(3);
    if (type == 0) {
      for (std::uint32_t i = 0; i < count; ++i) {
        image[(base + address + i) % image.size()] = static_cast<char>(byte(4 + i));
      }
    } else if (type == 2) {
      base = (byte(4) << 8 | byte(5)) << 4;
    } else if (type == 4) {
      base = (byte(4) << 8 | byte(5)) << 16;
    }
  }
  return image;
}

// Answers the modal windows this process opens, from a thread of its own:
// a message box is read (caption and text) and dismissed with OK; the file
// dialog gets `file` typed into its name box and OK.
class ModalAnswerer {
 public:
  struct Box {
    std::string caption;
    std::string text;
    RECT place;  // on the screen, once the box was active
  };

  // `on_box` runs on the answering thread while each message box is open.
  explicit ModalAnswerer(std::string file = "", std::function<void()> on_box = nullptr)
      : file_(std::move(file)), on_box_(std::move(on_box)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        ::EnumWindows(Visit, reinterpret_cast<LPARAM>(this));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~ModalAnswerer() {
    stop_ = true;
    thread_.join();
  }
  std::vector<Box> boxes() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }
  int dialogs() const { return dialogs_; }

 private:
  static BOOL CALLBACK Visit(HWND window, LPARAM self) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    wchar_t kind[64] = {};
    ::GetClassNameW(window, kind, 64);
    if (process == ::GetCurrentProcessId() && ::IsWindowVisible(window) &&
        std::wstring(kind) == L"#32770") {
      reinterpret_cast<ModalAnswerer*>(self)->Answer(window);
    }
    return TRUE;
  }
  void Answer(HWND dialog) {
    constexpr int kFileNameCombo = 0x47C;  // cmb13
    constexpr int kFileNameEdit = 0x480;   // edt1
    constexpr int kMessageText = 0xFFFF;
    HWND name = ::GetDlgItem(dialog, kFileNameCombo);
    if (name == nullptr) name = ::GetDlgItem(dialog, kFileNameEdit);
    if (name != nullptr) {
      ::SetWindowTextW(name, Wide(file_).c_str());
      ++dialogs_;
      ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return;
    }
    // The box is placed by the time it is active.
    for (int i = 0; i < 500 && ::GetForegroundWindow() != dialog; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RECT place = {};
    ::GetWindowRect(dialog, &place);
    if (on_box_) on_box_();
    wchar_t caption[256] = {};
    ::GetWindowTextW(dialog, caption, 256);
    wchar_t text[1024] = {};
    ::GetDlgItemTextW(dialog, kMessageText, text, 1024);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      boxes_.push_back({Utf8(caption), Utf8(text), place});
    }
    ::SendMessageW(dialog, WM_COMMAND, IDOK, 0);
    // The box may take a moment to go; it is not answered twice.
    for (int i = 0; i < 50 && ::IsWindow(dialog) && ::IsWindowVisible(dialog); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string file_;
  std::function<void()> on_box_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> dialogs_ = 0;
  std::mutex mutex_;
  std::vector<Box> boxes_;
  std::thread thread_;
};

class Win32Window : public ::testing::Test {
 protected:
  // The board, once per process: the test adapter makes it at its first call.
  static void SetUpTestSuite() {
    static testing::TempDir* board = new testing::TempDir;
    board_dir_ = board->path();
    const char* options = std::getenv("PELORIN_WINDOW_TEST_BOARD");  // "" for no adapter
    const std::string value = options == nullptr             ? board_dir_.string() + ",fast"
                              : std::string(options).empty() ? ""
                                                             : board_dir_.string() + "," + options;
    if (std::getenv("PELORIN_TEST_ADAPTER") == nullptr) {
      ::_putenv_s("PELORIN_TEST_ADAPTER", value.empty() ? "" : value.c_str());
    }
  }

  void SetUp() override {
    // Each test begins with the modules reset, the board's backend among them.
    ASSERT_EQ(board::PrepareBoard(), "");
    ::_putenv_s("APPDATA", dir_.path().string().c_str());
    ::_putenv_s("LOCALAPPDATA", (dir_.path() / "local").string().c_str());
    ::_putenv_s("PELORIN_SETTINGS", "");
    window_ = std::make_unique<Window>(::GetModuleHandleW(nullptr));
    ASSERT_TRUE(::IsWindow(window_->handle())) << "no window: " << ::GetLastError();
    ASSERT_NE(Control(kEdit5), nullptr);
    BindWin32Seams(*window_);
    window_->Show(SW_SHOW);
    Pump();
  }
  void TearDown() override {
    UnbindWin32Seams();
    window_.reset();
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  HWND Control(int id) const { return window_->Control(id); }
  void Pump() { window_->ProcessPendingMessages(); }
  // Handles messages until `done` holds, for at most `most_ms` (the bound of
  // a byte's answer on the pseudo-terminal, not of the machine's speed).
  bool PumpUntil(const std::function<bool()>& done, int most_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(most_ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump();
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
  }
  // A click on tab `tab` of the tab control.
  void ClickTab(int tab) {
    const HWND tabs = Control(kTabControl1);
    RECT place = {};
    TabCtrl_GetItemRect(tabs, tab, &place);
    const LPARAM at = MAKELPARAM((place.left + place.right) / 2, (place.top + place.bottom) / 2);
    ::SendMessageW(tabs, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::SendMessageW(tabs, WM_LBUTTONUP, 0, at);
    Pump();
  }
  void Click(int id) {
    ::SendMessageW(Control(id), BM_CLICK, 0, 0);
    Pump();
  }
  void Menu(int id) {
    ::SendMessageW(window_->handle(), WM_COMMAND, MAKEWPARAM(id, 0), 0);
    Pump();
  }
  void Type(int id, const std::wstring& keys) {
    for (const wchar_t c : keys) ::SendMessageW(Control(id), WM_CHAR, c, 0);
    Pump();
  }
  std::string Text(int id) const {
    wchar_t text[256] = {};
    ::GetWindowTextW(Control(id), text, 256);
    return Utf8(text);
  }
  std::string Fuses() const { return ReadFile(board_dir_ / "fuses.txt"); }

  static fs::path board_dir_;
  testing::TempDir dir_;
  std::unique_ptr<Window> window_;
};

fs::path Win32Window::board_dir_;

TEST_F(Win32Window, ShowsTheFourTabsTheCaptionAndTheStartPanel) {
  wchar_t caption[64] = {};
  ::GetWindowTextW(window_->handle(), caption, 64);
  EXPECT_EQ(Utf8(caption), "Quorvel  Pelorin");
  const HWND tabs = Control(kTabControl1);
  ASSERT_EQ(TabCtrl_GetItemCount(tabs), 4);
  const char* const names[] = {"Start", "Fuses", "Flash", "Terminal"};
  for (int i = 0; i < 4; ++i) {
    wchar_t text[32] = {};
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 32;
    TabCtrl_GetItem(tabs, i, &item);
    EXPECT_EQ(Utf8(text), names[i]);
  }
  EXPECT_TRUE(::IsWindowVisible(Control(kPanelStart)));
  EXPECT_FALSE(::IsWindowVisible(Control(kPanelProgram)));
  EXPECT_EQ(Text(kProgramHex), "Fuses: Bootloader  16 MHz");
  EXPECT_EQ(Text(kButtonKal), "Fuses: IRC Osc 8 MHz");
  EXPECT_EQ(Text(kUpload), "HEX  >  Flash");
  EXPECT_EQ(Text(kBaudSel), "9600");
  // A fixed border: the client area at the DPI the window is drawn for, or
  // at the largest scale below it at which the window fits on the work area.
  RECT client = {};
  ::GetClientRect(window_->handle(), &client);
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  ::ReleaseDC(nullptr, screen);
  EXPECT_LE(client.right, ::MulDiv(509, dpi, 96));
  EXPECT_GE(client.right, 509);
  EXPECT_NEAR(static_cast<double>(client.bottom) / client.right, 362.0 / 509.0, 0.01);
  EXPECT_EQ(::GetWindowLongW(window_->handle(), GWL_STYLE) & WS_THICKFRAME, 0);
  // The frame lies on the screen's work area, at any DPI.
  RECT frame = {};
  ::GetWindowRect(window_->handle(), &frame);
  RECT work = {};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_GE(frame.left, work.left);
  EXPECT_GE(frame.top, work.top);
  EXPECT_LE(frame.right, work.right);
  EXPECT_LE(frame.bottom, work.bottom);
}

TEST_F(Win32Window, BothFusePresetsWriteTheBoardAndShowOkBesideTheirButtons) {
  ModalAnswerer answerer;
  ClickTab(kTabFuses);
  EXPECT_TRUE(::IsWindowVisible(Control(kPanelProgram)));
  Click(kButtonKal);
  EXPECT_EQ(Text(kEdit5), " ok ");
  EXPECT_EQ(Text(kEdit4), " ");
  EXPECT_EQ(Fuses(), "low 0xE2 high 0xDD extended 0xFD lock 0xFF\n");
  Click(kProgramHex);
  EXPECT_EQ(Text(kEdit4), " ok ");
  EXPECT_EQ(Text(kEdit5), " ");
  EXPECT_EQ(Fuses(), "low 0xFF high 0xDC extended 0xFD lock 0xFF\n");
  for (const auto& box : answerer.boxes()) ADD_FAILURE() << box.caption << ": " << box.text;
}

// The avr-gcc program with a table above 64 KiB, chosen in the file dialog.
TEST_F(Win32Window, UploadOfAProgramAbove64KiBLeavesItsImageInTheFlash) {
  const std::string hex = PELORIN_FAR_HEX;
  ModalAnswerer answerer(WinePath(hex));
  ClickTab(kTabFlash);
  Click(kUpload);
  EXPECT_EQ(answerer.dialogs(), 1);
  for (const auto& box : answerer.boxes()) ADD_FAILURE() << box.caption << ": " << box.text;
  EXPECT_EQ(Text(kEdit6), "  ok  ");
  const std::string flash = ReadFile(board_dir_ / "flash.bin");
  ASSERT_EQ(flash.size(), 131072u);
  EXPECT_TRUE(flash == ImageOf(ReadFile(hex))) << "flash.bin differs from the HEX file's image";
  EXPECT_EQ(flash[0x18010], 1);
  EXPECT_EQ(flash[0x18010 + 299], 9);
  // The listing shows the file's first record.
  std::wstring listing(256, L'\0');
  ::GetWindowTextW(Control(kMemo1), listing.data(), 256);
  EXPECT_NE(Utf8(listing.c_str()).find("0000  "), std::string::npos);
}

// COM3 answers each byte b with b + 1: the value typed in decimal and the
// text typed come back, shown in both views.
TEST_F(Win32Window, TerminalSendsDecimalAndTextAndShowsTheAnswerInBothViews) {
  ClickTab(kTabTerminal);
  ASSERT_TRUE(::IsWindowVisible(Control(kPanelTerminal)));
  ::SetFocus(Control(kMemoBinOut));
  Type(kMemoBinOut, L"65\r");
  Type(kMemoTextOut, L"Hi");
  const auto& numbers = window_->BinInBox();
  const auto& text = window_->TextInBox();
  EXPECT_TRUE(PumpUntil([&] { return text.LineText(0) == "BIj"; })) << text.LineText(0);
  EXPECT_EQ(numbers.LineText(0), "66 73 106 ");
  // What was typed stays in the send boxes.
  EXPECT_EQ(Text(kMemoTextOut), "Hi");
  Click(kClear);
  EXPECT_EQ(text.LineText(0), "");
  EXPECT_EQ(Text(kMemoTextOut), "");
}

// The baud box reopens the port only at a finished rate: typing is not
// finishing, Enter and the focus leaving are; a text that is no rate leaves
// the port at its rate and the box's tip says so.
TEST_F(Win32Window, BaudBoxOpensThePortOnlyAtAFinishedRate) {
  ClickTab(kTabTerminal);
  const HWND baud = Control(kBaudSel);
  const HWND text = ::GetWindow(baud, GW_CHILD);
  const auto port_rate = [] {
    DCB state = {};
    state.DCBlength = sizeof state;
    if (!::GetCommState(reinterpret_cast<HANDLE>(serial::SerialHandle), &state)) return DWORD{0};
    return state.BaudRate;
  };
  const auto type = [&](const std::wstring& keys) {
    ::SetFocus(text);
    ::SendMessageW(text, EM_SETSEL, 0, -1);
    for (const wchar_t c : keys) ::SendMessageW(text, WM_CHAR, c, 0);
    Pump();
  };
  const auto enter = [&] {
    MSG key = {};
    key.hwnd = text;
    key.message = WM_KEYDOWN;
    key.wParam = VK_RETURN;
    window_->Dispatch(key);  // through the dialog keys, as the loop does
    Pump();
  };
  ASSERT_EQ(port_rate(), 9600u);
  struct Step {
    std::wstring keys;
    bool finish;
    DWORD rate;
    bool tip;
  };
  const Step steps[] = {
      {L"1", false, 9600, false},     {L"12", false, 9600, false},
      {L"abc", false, 9600, false},   {L"", true, 9600, true},  // "abc" finished
      {L"115200", false, 9600, true},  // the last finished text's tip stays
      {L"", true, 115200, false},     {L"12ab", true, 115200, true},
  };
  for (const Step& step : steps) {
    if (!step.keys.empty()) type(step.keys);
    if (step.finish) enter();
    const std::string shown = Utf8(WindowText(baud));
    if (!step.keys.empty()) {
      EXPECT_EQ(Wide(shown), step.keys);  // typed whole, not completed
    }
    EXPECT_EQ(port_rate(), step.rate) << shown;
    EXPECT_EQ(!window_->BaudTip().empty(), step.tip) << shown << ": " << window_->BaudTip();
  }
  // The focus leaving finishes a changed text.
  type(L"4800");
  ::SetFocus(Control(kClear));
  Pump();
  EXPECT_EQ(port_rate(), 4800u);
  EXPECT_EQ(window_->BaudTip(), "");
}

// Each byte the text view shows as a byte picture is drawn as a box with its
// hex value: no two alike, none like a blank.
TEST_F(Win32Window, EachBytePictureIsDrawnUnlikeTheOthersAndABlank) {
  ClickTab(kTabTerminal);
  const HFONT font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  ReceiveBox view(Control(kPanelTerminal), 999, RECT{0, 0, 120, 40}, font, font);
  ::SetWindowPos(view.handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  const auto picture = [&](std::string_view character) {
    terminal::ReceiveLines lines;
    lines.Append(character);
    view.Show(lines, 0);
    ::UpdateWindow(view.handle());
    RECT client = {};
    ::GetClientRect(view.handle(), &client);
    const HDC screen = ::GetDC(view.handle());
    const HDC copy = ::CreateCompatibleDC(screen);
    BITMAPINFO format = {};
    format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    format.bmiHeader.biWidth = client.right;
    format.bmiHeader.biHeight = -client.bottom;  // top row first
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = ::CreateDIBSection(copy, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = ::SelectObject(copy, bitmap);
    ::BitBlt(copy, 0, 0, client.right, client.bottom, screen, 0, 0, SRCCOPY);
    ::GdiFlush();
    std::string pixels(static_cast<const char*>(bits),
                       static_cast<std::size_t>(client.right * client.bottom * 4));
    ::SelectObject(copy, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(copy);
    ::ReleaseDC(view.handle(), screen);
    return pixels;
  };
  std::vector<std::pair<int, std::string>> drawn = {{-1, picture(" ")}};
  for (const std::uint8_t b : terminal::kPictureBytes)
    drawn.emplace_back(b, picture(terminal::CharacterText(b)));
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    for (std::size_t j = i + 1; j < drawn.size(); ++j) {
      EXPECT_NE(drawn[i].second, drawn[j].second)
          << "byte " << drawn[i].first << " looks like byte " << drawn[j].first << " (-1: a blank)";
    }
  }
}

TEST_F(Win32Window, EndWritesTheSettingsIntoAppData) {
  ClickTab(kTabTerminal);
  Menu(kCom11 + 1);  // "COM2:", which does not exist
  EXPECT_EQ(SelectedPort, 0);
  EXPECT_EQ(serial::LastSerialOpenFailure().reason, serial::SerialOpenFailureReason::kNoDevice);
  Menu(kBeenden1);
  EXPECT_FALSE(::IsWindow(window_->handle()));
  EXPECT_EQ(ReadFile(dir_.path() / "Pelorin" / "Pelorin.ini"), "COM0\r\n");
}

TEST_F(Win32Window, AboutBoxNamesTheToolAndItsVersion) {
  ModalAnswerer answerer;
  Menu(kBer1);
  ASSERT_EQ(answerer.boxes().size(), 1u);
  EXPECT_EQ(answerer.boxes()[0].caption, "Pelorin");
  EXPECT_NE(answerer.boxes()[0].text.find("Pelorin " PELORIN_VERSION), std::string::npos);
}

// Run with no adapter (PELORIN_WINDOW_TEST_BOARD empty): the fuse command's
// failure shows one box, captioned "Fehler", with FT_Open's text; the
// result field says so.
TEST_F(Win32Window, NoAdapterShowsOneBoxWithTheFailingCallsText) {
  ModalAnswerer answerer;
  ClickTab(kTabFuses);
  Click(kProgramHex);
  const std::vector<ModalAnswerer::Box> boxes = answerer.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Fehler");
  EXPECT_EQ(boxes[0].text, "FT_Open - Device not found...");
  EXPECT_EQ(Text(kEdit4), "Fehler");
  // In the middle of the screen's work area, not over the window.
  RECT work = {};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const RECT& box = boxes[0].place;
  EXPECT_NEAR((box.left + box.right) / 2, (work.left + work.right) / 2, 2);
  EXPECT_NEAR((box.top + box.bottom) / 2, (work.top + work.bottom) / 2, 2);
}

// Run with an adapter pulled after 20,000 bytes (unplug-after-bytes): the
// write's failure is the one box, the release's failure that follows shows
// none. While the box is open the command runs: "about..." waits, "End"
// stays, and the close button is answered after the command.
TEST_F(Win32Window, AnAdapterPulledMidUploadShowsOneBox) {
  const HMENU menu = ::GetMenu(window_->handle());
  std::atomic<UINT> about_state = 0;
  std::atomic<UINT> end_state = MF_GRAYED;
  const HWND window = window_->handle();
  ModalAnswerer answerer(WinePath(PELORIN_FAR_HEX), [&] {
    about_state = ::GetMenuState(menu, kBer1, MF_BYCOMMAND);
    end_state = ::GetMenuState(menu, kBeenden1, MF_BYCOMMAND);
    ::PostMessageW(window, WM_CLOSE, 0, 0);  // the close button, while the command runs
  });
  ClickTab(kTabFlash);
  Click(kUpload);
  const std::vector<ModalAnswerer::Box> boxes = answerer.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Fehler");
  EXPECT_EQ(boxes[0].text, "FT_Write - General IO error...");
  EXPECT_TRUE(about_state & MF_GRAYED) << about_state;
  EXPECT_FALSE(end_state & MF_GRAYED) << end_state;
  // The close was answered once the command had returned: the window is
  // gone.
  EXPECT_TRUE(PumpUntil([&] { return !::IsWindow(window); }));
}

// Run with a target that gives a wrong echo (garble-echo): no box, the
// result field says so and nothing is erased.
TEST_F(Win32Window, WrongEchoShowsFehlerWithoutABox) {
  ModalAnswerer answerer;
  ClickTab(kTabFuses);
  Click(kButtonKal);
  EXPECT_EQ(Text(kEdit5), "Fehler");
  ClickTab(kTabFlash);
  EXPECT_TRUE(answerer.boxes().empty());
}

// With PELORIN_SCREENSHOTS set: each tab of the window as the screen shows
// it, as DIR/windows-TAB-DPI.bmp (scripts/windows-screenshots).
TEST_F(Win32Window, ScreenshotsOfEachTab) {
  const char* out = std::getenv("PELORIN_SCREENSHOTS");
  if (out == nullptr || out[0] == '\0') GTEST_SKIP() << "PELORIN_SCREENSHOTS not set";
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
  const char* const names[] = {"start", "fuses", "flash", "terminal"};
  for (int tab : {kTabStart, kTabFuses, kTabFlash, kTabTerminal}) {
    ClickTab(tab);
    if (tab == kTabFuses) Click(kProgramHex);
    if (tab == kTabFlash) {
      ModalAnswerer answerer(WinePath(PELORIN_FAR_HEX));
      Click(kUpload);
    }
    if (tab == kTabTerminal) {
      Type(kMemoTextOut, L"Hi there\x1b\r");
      PumpUntil([&] { return window_->TextInBox().LineCount() > 1; }, 3000);
    }
    for (int i = 0; i < 20; ++i) {
      Pump();
      ::Sleep(20);
    }
    RECT frame = {};
    ::GetWindowRect(window_->handle(), &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    const HBITMAP shot = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = ::SelectObject(memory, shot);
    ::BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
    ::GdiFlush();
    const int stride = (width * 3 + 3) & ~3;
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(stride * height);
    const fs::path path =
        fs::path(out) / ("windows-" + std::string(names[tab]) + "-" + std::to_string(dpi) + ".bmp");
    std::ofstream bmp(path, std::ios::binary);
    bmp.write(reinterpret_cast<const char*>(&file), sizeof file);
    bmp.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    bmp.write(static_cast<const char*>(bits), stride * height);
    ::SelectObject(memory, old);
    ::DeleteObject(shot);
    ::DeleteDC(memory);
  }
  ::ReleaseDC(nullptr, screen);
}

}  // namespace
}  // namespace pelorin::app::win32
