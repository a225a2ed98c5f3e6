#include "app/tform1.h"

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

namespace pelorin::app {

const char* const kAboutTitle = "Pelorin";
const char* const kAboutText =
    "Pelorin " PELORIN_VERSION " writes fuses, programs flash and talks to the Pelorin board.";

TForm1::TForm1(FormView& view) : view_(view) {
  isp::BindFuseFields({
      .Edit4 = [this](const std::string& text) { view_.SetFieldText(Field::kEdit4, text); },
      .Edit5 = [this](const std::string& text) { view_.SetFieldText(Field::kEdit5, text); },
  });
  isp::BindUploadFields({
      .Memo1 = &view_.Memo1Lines(),
      .Edit6 = [this](const std::string& text) { view_.SetFieldText(Field::kEdit6, text); },
      .ProgressMaximum = [this](int maximum) { view_.SetProgressMaximum(maximum); },
      .ProgressPosition = [this](int position) { view_.SetProgressPosition(position); },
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
  view_.ShowAboutBox(kAboutTitle, kAboutText);
}

void TForm1::ComClick(int port) {
  ChoosePort(port);
}

void TForm1::ProgramHexClick() {
  RunCommand([] { isp::ProgramHexClick(); });
}

void TForm1::ButtonKalClick() {
  RunCommand([] { isp::ButtonKalClick(); });
}

void TForm1::UploadClick() {
  RunCommand([] { isp::UploadClick(); });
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
  terminal::BaudSelChange(SelectedPort, view_.BaudText());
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

void TForm1::RunCommand(const std::function<void()>& command) {
  if (isp::CommandRunning()) return;
  view_.SetCommandsEnabled(false);
  command();
  view_.SetCommandsEnabled(true);
  if (stop_pending_) EndAfterStopSignal();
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
  if (isp::CommandRunning()) return false;
  WriteSettingsFile();  // FormClose
  return true;
}

}  // namespace pelorin::app
