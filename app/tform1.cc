#include "app/tform1.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "app/port_notes.h"
#include "isp/fuses.h"
#include "isp/running_command.h"
#include "isp/stop_signals.h"
#include "isp/upload.h"
#include "serial/clock.h"
#include "serial/device_path.h"
#include "serial/serial_port.h"
#include "terminal/terminal.h"
#include "usb/d2xx_unit.h"

namespace pelorin::app {

const char* const kAboutTitle = "Pelorin";
const char* const kAboutText =
    "Pelorin " PELORIN_VERSION " writes fuses, programs flash and talks to the Pelorin board.";

TForm1::TForm1(FormView& view) : view_(view) {
  // The fields also tell the form how far a command got, for the line a
  // close during it leaves.
  isp::BindFuseFields({
      .Edit4 =
          [this](const std::string& text) {
            progress_.result = text;
            view_.SetFieldText(Field::kEdit4, text);
          },
      .Edit5 =
          [this](const std::string& text) {
            progress_.result = text;
            view_.SetFieldText(Field::kEdit5, text);
          },
  });
  isp::BindUploadFields({
      .Memo1 = &view_.Memo1Lines(),
      .Edit6 =
          [this](const std::string& text) {
            progress_.result = text;
            if (text == isp::kUploadRunningText) progress_.erasing = true;
            view_.SetFieldText(Field::kEdit6, text);
          },
      .ProgressMaximum =
          [this](int maximum) {
            progress_.pages = maximum;
            view_.SetProgressMaximum(maximum);
          },
      .ProgressPosition =
          [this](int position) {
            progress_.reached = std::max(progress_.reached, position);
            view_.SetProgressPosition(position);
          },
  });
  BindPortMarks([this](int port, bool checked) {
    view_.SetPortMark(port, checked);
    if (checked && !com_failures_[port - 1].empty()) {
      com_failures_[port - 1].clear();
      UpdateComTips(false);
    }
  });
  BindPortFailures([this](int port, const std::string& reason) {
    // The terminal stays silent; the menu and standard error say why.
    std::fprintf(stderr, "pelorin: %s\n", reason.c_str());
    com_failures_[port - 1] = reason;
    UpdateComTips(false);
  });
  terminal::BindTerminalBoxes({
      .MemoBinIn = &view_.MemoBinIn(),
      .EmptyMemoBinOut = [this] { view_.EmptySendBox(SendBox::kMemoBinOut); },
      .MemoTextIn = &view_.MemoTextIn(),
      .EmptyMemoTextOut = [this] { view_.EmptySendBox(SendBox::kMemoTextOut); },
  });
  // The device each port maps to, so the user can tell which board it reaches.
  UpdateComTips(false);
}

TForm1::~TForm1() {
  terminal::BindTerminalBoxes({});
  isp::BindFuseFields({});
  isp::BindUploadFields({});
  BindPortMarks(nullptr);
  BindPortFailures(nullptr);
}

void TForm1::FormCreate() {
  ReadSettingsFile();
  view_.SelectBaudItem(kBaudSelStartItem);  // selecting it opens no port
  serial::ClockReset();
  view_.SetPanelVisible(Panel::kPanelStart, true);
  view_.SetPanelVisible(Panel::kPanelProgram, false);
  view_.SetPanelVisible(Panel::kPanelUpload, false);
  view_.SetPanelVisible(Panel::kPanelTerminal, false);
}

void TForm1::TabControl1Change() {
  switch (view_.SelectedTab()) {
    case kTabStart:
      view_.SetPanelVisible(Panel::kPanelStart, true);
      view_.SetPanelVisible(Panel::kPanelProgram, false);
      view_.SetPanelVisible(Panel::kPanelUpload, false);
      view_.SetPanelVisible(Panel::kPanelTerminal, false);
      view_.StopTimer1();
      break;
    case kTabFuses:
      view_.SetPanelVisible(Panel::kPanelStart, false);
      serial::SerialClose();
      view_.SetPanelVisible(Panel::kPanelProgram, true);
      view_.SetPanelVisible(Panel::kPanelUpload, false);
      view_.SetPanelVisible(Panel::kPanelTerminal, false);
      view_.StopTimer1();
      break;
    case kTabFlash:
      view_.SetPanelVisible(Panel::kPanelStart, false);
      view_.SetPanelVisible(Panel::kPanelProgram, false);
      serial::SerialClose();
      view_.SetPanelVisible(Panel::kPanelUpload, true);
      view_.SetPanelVisible(Panel::kPanelTerminal, false);
      EnableTimer1();
      break;
    case kTabTerminal:
      view_.SetPanelVisible(Panel::kPanelStart, false);
      view_.SetPanelVisible(Panel::kPanelProgram, false);
      view_.SetPanelVisible(Panel::kPanelUpload, false);
      OpenSelectedPort();
      port_rate_ = kPortOpenRate;
      view_.SetBaudTip("");
      terminal::TerminalReset([this] { view_.SetPanelVisible(Panel::kPanelTerminal, true); },
                              [this] { EnableTimer1(); });
      break;
  }
}

void TForm1::beenden1Click() {
  WriteSettingsFile();
  view_.CloseWindow();
}

void TForm1::ber1Click() {
  // Waits like the other commands: a box open during an upload would hold
  // the board in reset until it is dismissed.
  if (isp::CommandRunning()) return;
  view_.ShowAboutBox(kAboutTitle, kAboutText);
}

void TForm1::ComClick(int port) {
  ChoosePort(port);
  port_rate_ = kPortOpenRate;
}

void TForm1::ProgramHexClick() {
  RunCommand(CommandKind::kFuses, [] { isp::ProgramHexClick(); });
}

void TForm1::ButtonKalClick() {
  RunCommand(CommandKind::kFuses, [] { isp::ButtonKalClick(); });
}

void TForm1::UploadClick() {
  RunCommand(CommandKind::kUpload, [] { isp::UploadClick(); });
}

void TForm1::Timer1Timer() {
  terminal::Timer1Timer();
}

void TForm1::Memo1OnkeyPress(std::uint8_t k) {
  terminal::Memo1OnkeyPress(k);
}

void TForm1::Memo3OnkeyPress(std::uint8_t k) {
  terminal::Memo3OnkeyPress(k);
}

void TForm1::ClearClick() {
  terminal::ClearClick();
}

void TForm1::BaudSelChange() {
  // Only a rate reopens the port; any other text leaves it as it is, and the
  // box's tip says so.
  const std::string text = view_.BaudText();
  if (!terminal::BaudRateOf(text)) {
    view_.SetBaudTip(terminal::NoRateText(text, serial::SerialHandle > 0 ? port_rate_ : 0));
    return;
  }
  view_.SetBaudTip("");
  terminal::BaudSelChange(SelectedPort, text);
  port_rate_ = *terminal::BaudRateOf(text);
  EnableTimer1();
}

void TForm1::ComMenuOpening() {
  UpdateComTips(true);
}

void TForm1::UpdateComTips(bool list_adapters) {
  if (list_adapters) com_adapters_ = RefreshBoardPort();
  const BoardAdapters& listed = com_adapters_;
  for (int port = 1; port <= kMenuPorts; ++port) {
    const std::optional<std::string> path = serial::DevicePathFor("COM" + std::to_string(port));
    std::error_code error;
    const bool exists = path && std::filesystem::exists(*path, error);
    std::string tip = PortDescription(port, path, exists, listed.adapters, listed.board);
    if (!com_failures_[port - 1].empty()) tip += "\n" + com_failures_[port - 1];
    // Wrapped at a readable width: a tip is as wide as its longest line.
    view_.SetPortTip(port, WrappedTip(tip));
  }
}

void TForm1::EnableTimer1() {
  if (!view_.Timer1Running()) view_.StartTimer1();
}

void TForm1::RunCommand(CommandKind kind, const std::function<void()>& command) {
  if (isp::CommandRunning()) return;
  progress_ = {.kind = kind};
  view_.SetCommandsEnabled(false);
  command();
  view_.SetCommandsEnabled(true);
  if (stop_pending_) {
    close_pending_ = false;
    EndAfterStopSignal();
  } else if (close_pending_) {
    EndAfterClose();
  }
}

void TForm1::EndAfterClose() {
  close_pending_ = false;
  usb::AdapterClearStop();  // the close's, now answered
  std::fprintf(stderr, "pelorin: %s\n", ClosedDuringCommandText(progress_).c_str());
  WriteSettingsFile();  // FormClose
  view_.EndEventLoop(CommandSucceeded(progress_) ? 0 : 1);
}

void TForm1::StopSignalArrived() {
  if (isp::CommandRunning()) {
    stop_pending_ = true;
    return;
  }
  EndAfterStopSignal();
}

void TForm1::EndAfterStopSignal() {
  stop_pending_ = false;
  WriteSettingsFile();  // as a close of the window does
  view_.EndEventLoop(isp::StopExitStatus(isp::CaughtStopSignal()));
}

bool TForm1::FormCloseQuery() {
  if (isp::CommandRunning()) {
    // The command stops at its next burst and releases the board; the
    // window then ends (RunCommand).
    close_pending_ = true;
    usb::AdapterRequestStop();
    return false;
  }
  WriteSettingsFile();  // FormClose
  return true;
}

bool CommandSucceeded(const CommandProgress& progress) {
  return progress.kind == CommandKind::kUpload ? progress.result == isp::kUploadOkText
                                               : progress.result == isp::kFusesOkText;
}

std::string ClosedDuringCommandText(const CommandProgress& progress) {
  if (progress.kind == CommandKind::kFuses) {
    if (CommandSucceeded(progress)) {
      return "the window was closed during a fuse command, which ended first: the fuses are "
             "written";
    }
    return "the window was closed during a fuse command: it stopped and released the board; "
           "its fuses may be unchanged or written";
  }
  const std::string closed = "the window was closed during the upload";
  if (CommandSucceeded(progress)) return closed + ", which ended first: the flash holds the file";
  if (!progress.erasing) {
    return closed + ": it stopped before the erase; the board is not held, its flash is unchanged";
  }
  if (progress.reached == 0) {
    return closed +
           ": it stopped after the erase and released the board; its flash may be erased "
           "or partly written";
  }
  return closed + ": it stopped after page " + std::to_string(progress.reached) + " of " +
         std::to_string(progress.pages) + " and released the board; its flash is now " +
         (progress.reached >= progress.pages ? "written in full" : "partly written");
}

}  // namespace pelorin::app
