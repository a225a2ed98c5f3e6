#include "app/tform1.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMoveEvent>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSocketNotifier>
#include <QTabBar>
#include <QTimer>
#include <QWindow>
#include <QtMath>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "app/menu_ticks.h"
#include "app/port_notes.h"
#include "app/port_selection.h"
#include "app/qt_seams.h"
#include "app/tab_control.h"
#include "app/terminal_boxes.h"
#include "app/window_fit.h"
#include "isp/fuses.h"
#include "isp/running_command.h"
#include "isp/stop_signals.h"
#include "isp/upload.h"
#include "resources/pictures.h"
#include "serial/clock.h"
#include "serial/device_path.h"
#include "serial/serial_port.h"
#include "terminal/terminal.h"

namespace pelorin::app {
namespace {

constexpr int kClientWidth = 509;
constexpr int kClientHeight = 362;
constexpr int kLeft = 399;
constexpr int kTop = 190;
constexpr int kTimerIntervalMs = 100;
constexpr int kMemo1StartLines = 148;
constexpr int kBaudSelStartItem = 5;  // "9600"

enum Tab { kTabStart = 0, kTabFuses = 1, kTabFlash = 2, kTabTerminal = 3 };

// The sizes of the window's icon, as the desktop's icon theme has them.
constexpr int kIconSizes[] = {16, 32, 48, 64, 128, 256};

QIcon WindowIcon() {
  QIcon icon;
  for (const int size : kIconSizes) icon.addPixmap(QPixmap::fromImage(resources::IconImage(size)));
  return icon;
}

// The window's font: the toolkit's user-interface font at 8 points, in a face
// with the metrics of the original's, so that texts and received lines take
// the room they took there (a wider line wraps in its receive view).
// Liberation Sans (fonts-liberation2) has Arial's metrics; FreeSans
// (fonts-freefont-ttf) gives characters it lacks, such as U+FFFD for the
// codes Windows-1252 leaves undefined.
QFont WindowFont() {
  QFont font(QStringList{"Liberation Sans", "FreeSans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

QFont LabelFont(int pixels) {
  QFont font("MS Sans Serif");
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixels);
  return font;
}

template <typename T>
T* Make(QWidget* parent, const char* name, int left, int top, int width = -1, int height = -1) {
  auto* widget = new T(parent);
  widget->setObjectName(name);
  if (width < 0) {
    widget->move(left, top);
  } else {
    widget->setGeometry(left, top, width, height);
  }
  return widget;
}

QLineEdit* MakeField(QWidget* parent, const char* name, int left, int top) {
  auto* field = Make<QLineEdit>(parent, name, left, top, 73, 21);
  field->setText(" ");
  return field;
}

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, const char* text,
                  int pixels) {
  auto* label = Make<QLabel>(parent, name, left, top);
  label->setText(text);
  label->setFont(LabelFont(pixels));
  label->adjustSize();
  return label;
}

}  // namespace

TForm1::TForm1() {
  setObjectName("Form1");
  setWindowTitle("Quorvel  Pelorin");
  setWindowIcon(WindowIcon());  // _NET_WM_ICON, for the task bar
  setFont(WindowFont());
  BuildMenu();
  BuildControls();
  BindCore();
  // Fixed border: the client area stays 509 x 362 below the menu bar.
  const int menu_height = menuBar()->sizeHint().height();
  setFixedSize(kClientWidth, kClientHeight + menu_height);
  move(kLeft, kTop);
  KeepOnScreen();
  FormCreate();
}

void TForm1::KeepOnScreen() {
  // The designed place, moved in as far as the window's frame needs to lie
  // on the screen's available area (a large scale makes the window large).
  // Until a window manager has framed the window, room is kept for a frame;
  // once it has, the designed place is tried again with the frame it drew,
  // unless the window has been moved since.
  const QRect room = screen()->availableGeometry();
  QRect frame = frameGeometry();
  if (frame == geometry()) {
    const qreal ratio = devicePixelRatioF();
    const auto logical = [ratio](int pixels) { return qCeil(pixels / ratio); };
    frame = frame.marginsAdded(QMargins(0, 0, logical(kFrameAllowance.left + kFrameAllowance.right),
                                        logical(kFrameAllowance.top + kFrameAllowance.bottom)));
  }
  Point wanted = {frame.left(), frame.top()};
  if (!placed_at_ || *placed_at_ == frame.topLeft()) wanted = {kLeft, kTop};
  const Point place = PlaceInRoom(wanted, {frame.width(), frame.height()},
                                  {room.left(), room.top(), room.width(), room.height()});
  placed_at_ = QPoint(place.x, place.y);
  if (place.x != frame.left() || place.y != frame.top()) move(place.x, place.y);
}

void TForm1::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // A window manager has framed the window (or changed its frame): the
  // frame is known now, and it has to lie on the screen too. A move by the
  // user keeps the frame and is left alone.
  if (!shown_ || windowHandle() == nullptr) return;
  const QMargins margins = windowHandle()->frameMargins();
  if (margins == placed_margins_) return;
  placed_margins_ = margins;
  KeepOnScreen();
}

Extent TForm1::SizeAtScaleOne() const {
  return {width(), height()};
}

void TForm1::ShowBoardPicture() {
  Image1->setPixmap(QPixmap::fromImage(resources::BoardImage(devicePixelRatioF())));
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  // The frame is known now; the picture follows the screen's pixel ratio.
  KeepOnScreen();
  ShowBoardPicture();
  connect(windowHandle(), &QWindow::screenChanged, this, [this] { ShowBoardPicture(); });
}

TForm1::~TForm1() {
  if (stop_pipe_[0] >= 0) {
    isp::RemoveStopSignals();
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }
  terminal::BindTerminalBoxes({});
  isp::BindFuseFields({});
  isp::BindUploadFields({});
  BindPortMarks(nullptr);
  BindPortFailures(nullptr);
}

void TForm1::BuildMenu() {
  Datei = menuBar()->addMenu("File");
  Datei->setObjectName("Datei");
  beenden1 = Datei->addAction("End");
  beenden1->setObjectName("beenden1");
  connect(beenden1, &QAction::triggered, this, [this] { beenden1Click(); });

  COM1 = menuBar()->addMenu("COM");
  COM1->setObjectName("COM1");
  COM1->setToolTipsVisible(true);
  ShowTicksOnly(COM1);
  static const char* const kItemNames[] = {"Com11", "COM21", "COM31", "COM41", "COM51",
                                           "COM61", "COM71", "COM81", "COM91"};
  for (int i = 0; i < kMenuPorts; ++i) {
    const int port = i + 1;
    QAction* item = COM1->addAction(QString("COM%1:").arg(port));
    item->setObjectName(kItemNames[i]);
    item->setCheckable(true);
    connect(item, &QAction::triggered, this, [this, port] { ComClick(port); });
    ComItems[i] = item;
  }
  // The device each port maps to, so the user can tell which board it reaches.
  UpdateComTips(false);
  connect(COM1, &QMenu::aboutToShow, this, [this] { UpdateComTips(true); });

  Hilfe1 = menuBar()->addMenu("Help");
  Hilfe1->setObjectName("Hilfe1");
  ber1 = Hilfe1->addAction("about...");
  ber1->setObjectName("ber1");
  connect(ber1, &QAction::triggered, this, [this] { ber1Click(); });
}

void TForm1::BuildControls() {
  auto* client = new QWidget(this);
  client->setObjectName("ClientArea");
  setCentralWidget(client);

  auto* tab_control = new TabControl(client, {"Start", "Fuses", "Flash", "Terminal"});
  tab_control->setObjectName("TabControl1");
  tab_control->setGeometry(0, 0, 521, 385);
  TabControl1 = tab_control;
  TabBar = tab_control->Tabs();
  TabBar->setObjectName("TabControl1Tabs");
  connect(TabBar, &QTabBar::currentChanged, this, [this] { TabControl1Change(); });

  PanelStart = Make<QWidget>(TabControl1, "PanelStart", 0, 24, 465, 345);
  PanelProgram = Make<QWidget>(TabControl1, "PanelProgram", 8, 32, 473, 289);
  PanelUpload = Make<QWidget>(TabControl1, "PanelUpload", 16, 24, 505, 337);
  PanelTerminal = Make<QWidget>(TabControl1, "PanelTerminal", 8, 32, 473, 305);

  Image1 = Make<QLabel>(PanelStart, "Image1", 32, 16, 393, 329);
  Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ShowBoardPicture();

  GroupBox1 = Make<QGroupBox>(PanelProgram, "GroupBox1", 24, 24, 425, 121);
  ProgramHex = Make<QPushButton>(GroupBox1, "ProgramHex", 24, 40, 201, 33);
  ProgramHex->setText("Fuses: Bootloader  16 MHz");
  Edit4 = MakeField(GroupBox1, "Edit4", 312, 52);
  GroupBox2 = Make<QGroupBox>(PanelProgram, "GroupBox2", 24, 168, 425, 121);
  ButtonKal = Make<QPushButton>(GroupBox2, "ButtonKal", 24, 40, 201, 33);
  ButtonKal->setText("Fuses: IRC Osc 8 MHz");
  Edit5 = MakeField(GroupBox2, "Edit5", 312, 44);
  connect(ProgramHex, &QPushButton::clicked, this, [this] { ProgramHexClick(); });
  connect(ButtonKal, &QPushButton::clicked, this, [this] { ButtonKalClick(); });

  Memo1 = Make<QPlainTextEdit>(PanelUpload, "Memo1", 16, 16, 457, 225);
  QFont courier("Courier");
  courier.setStyleHint(QFont::TypeWriter);
  courier.setFixedPitch(true);
  courier.setPixelSize(11);
  Memo1->setFont(courier);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  Memo1->setPlainText(QString(kMemo1StartLines - 1, '\n'));
  ProgressBar2 = Make<QProgressBar>(PanelUpload, "ProgressBar2", 16, 264, 441, 17);
  ProgressBar2->setRange(0, 10);
  ProgressBar2->setValue(0);
  ProgressBar2->setTextVisible(false);
  Upload = Make<QPushButton>(PanelUpload, "Upload", 16, 296, 121, 33);
  Upload->setText("HEX  >  Flash");
  Edit6 = MakeField(PanelUpload, "Edit6", 352, 304);
  connect(Upload, &QPushButton::clicked, this, [this] { UploadClick(); });

  Label8 = MakeLabel(PanelTerminal, "Label8", 16, 4, "send bytes", 11);
  Label9 = MakeLabel(PanelTerminal, "Label9", 112, 4, "receive bytes", 11);
  Label10 = MakeLabel(PanelTerminal, "Label10", 16, 156, "send text", 11);
  Label11 = MakeLabel(PanelTerminal, "Label11", 224, 156, "receive text", 11);
  Label2 = MakeLabel(PanelTerminal, "Label2", 400, 65, "Baud", 13);
  MemoBinOut = Make<QPlainTextEdit>(PanelTerminal, "MemoBinOut", 16, 24, 81, 121);
  MemoTextOut = Make<QPlainTextEdit>(PanelTerminal, "MemoTextOut", 16, 176, 185, 121);
  MemoBinIn = Make<ReceiveBox>(PanelTerminal, "MemoBinIn", 112, 24, 273, 121);
  MemoTextIn = Make<ReceiveBox>(PanelTerminal, "MemoTextIn", 216, 176, 169, 121);
  Clear = Make<QPushButton>(PanelTerminal, "Clear", 392, 240, 73, 25);
  Clear->setText("Clear");
  BaudSel = Make<QComboBox>(PanelTerminal, "BaudSel", 400, 36, 57, 21);
  BaudSel->setEditable(true);
  BaudSel->setInsertPolicy(QComboBox::NoInsert);  // a typed rate only reopens the port
  auto* baud_style = new BaudBoxStyle;
  baud_style->setParent(BaudSel);
  BaudSel->setStyle(baud_style);
  BaudSel->addItems({"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "115200"});

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(kTimerIntervalMs);
  connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
  // The key still reaches the box, so what was typed stays visible.
  new TypedCharacters(MemoBinOut, [this](std::uint8_t k) { Memo1OnkeyPress(k); });
  new TypedCharacters(MemoTextOut, [this](std::uint8_t k) { Memo3OnkeyPress(k); });
  connect(Clear, &QPushButton::clicked, this, [this] { ClearClick(); });
  connect(BaudSel, &QComboBox::editTextChanged, this, [this] { BaudSelChange(); });
}

void TForm1::BindCore() {
  memo1_lines_ = std::make_unique<TextBoxLines>(Memo1);
  isp::BindFuseFields({
      .Edit4 = [this](const std::string& text) { Edit4->setText(QString::fromStdString(text)); },
      .Edit5 = [this](const std::string& text) { Edit5->setText(QString::fromStdString(text)); },
  });
  isp::BindUploadFields({
      .Memo1 = memo1_lines_.get(),
      .Edit6 = [this](const std::string& text) { Edit6->setText(QString::fromStdString(text)); },
      .ProgressMaximum = [this](int maximum) { ProgressBar2->setMaximum(maximum); },
      .ProgressPosition = [this](int position) { ProgressBar2->setValue(position); },
  });
  BindPortMarks([this](int port, bool checked) {
    ComItems[port - 1]->setChecked(checked);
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
      .MemoBinIn = MemoBinIn,
      .EmptyMemoBinOut = [this] { MemoBinOut->clear(); },
      .MemoTextIn = MemoTextIn,
      .EmptyMemoTextOut = [this] { MemoTextOut->clear(); },
  });
}

void TForm1::FormCreate() {
  ReadSettingsFile();
  {
    const QSignalBlocker start_item(BaudSel);  // selecting it opens no port
    BaudSel->setCurrentIndex(kBaudSelStartItem);
  }
  serial::ClockReset();
  PanelStart->setVisible(true);
  PanelProgram->setVisible(false);
  PanelUpload->setVisible(false);
  PanelTerminal->setVisible(false);
}

void TForm1::TabControl1Change() {
  switch (TabBar->currentIndex()) {
    case kTabStart:
      PanelStart->show();
      PanelProgram->hide();
      PanelUpload->hide();
      PanelTerminal->hide();
      Timer1->stop();
      break;
    case kTabFuses:
      PanelStart->hide();
      serial::SerialClose();
      PanelProgram->show();
      PanelUpload->hide();
      PanelTerminal->hide();
      Timer1->stop();
      break;
    case kTabFlash:
      PanelStart->hide();
      PanelProgram->hide();
      serial::SerialClose();
      PanelUpload->show();
      PanelTerminal->hide();
      EnableTimer1();
      break;
    case kTabTerminal:
      PanelStart->hide();
      PanelProgram->hide();
      PanelUpload->hide();
      OpenSelectedPort();
      terminal::TerminalReset([this] { PanelTerminal->show(); }, [this] { EnableTimer1(); });
      break;
  }
}

void TForm1::beenden1Click() {
  WriteSettingsFile();
  close();
}

void TForm1::ber1Click() {
  // A plain message box: text and OK, no icon.
  QMessageBox box(QMessageBox::NoIcon, "Pelorin",
                  "Pelorin " PELORIN_VERSION
                  " writes fuses, programs flash and talks to the Pelorin board.",
                  QMessageBox::Ok, this);
  box.setFont(font());  // a window of its own takes no font from its parent
  box.exec();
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
  terminal::BaudSelChange(SelectedPort, BaudSel->currentText().toStdString());
  EnableTimer1();
}

void TForm1::UpdateComTips(bool list_adapters) {
  if (list_adapters) com_adapters_ = RefreshBoardPort();
  const BoardAdapters& listed = com_adapters_;
  for (int port = 1; port <= kMenuPorts; ++port) {
    const std::optional<std::string> path = serial::DevicePathFor("COM" + std::to_string(port));
    struct stat status = {};
    const bool exists = path && ::stat(path->c_str(), &status) == 0;
    std::string tip = PortDescription(port, path, exists, listed.adapters, listed.board);
    if (!com_failures_[port - 1].empty()) tip += "\n" + com_failures_[port - 1];
    // Wrapped at a readable width: a tip is as wide as its longest line.
    ComItems[port - 1]->setToolTip(QString::fromStdString(WrappedTip(tip)));
    ComItems[port - 1]->setStatusTip(QString::fromStdString(tip));
  }
}

void TForm1::EnableTimer1() {
  // Enabling a running timer leaves its countdown alone; start() would
  // begin a new period.
  if (!Timer1->isActive()) Timer1->start();
}

void TForm1::RunCommand(const std::function<void()>& command) {
  if (isp::CommandRunning()) return;
  // Disabling the commands moves the focus away (into a result field); it
  // goes back to the control that had it once the command has ended. The
  // window's own focus child, not the application's focus: a press can
  // arrive before the window's activation does (a key right after a dialog
  // closed), when the application has no focus widget at all.
  const QPointer<QWidget> had_focus = focusWidget();
  SetCommandsEnabled(false);
  command();
  SetCommandsEnabled(true);
  if (had_focus && had_focus->isVisible() && had_focus->isEnabled()) {
    had_focus->setFocus(Qt::OtherFocusReason);
  }
  if (stop_pending_) EndAfterStopSignal();
}

void TForm1::WatchStopSignals() {
  if (stop_pipe_[0] >= 0 || ::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(stop_pipe_[0], QSocketNotifier::Read, this);
  notifier->setObjectName("StopSignal");
  connect(notifier, &QSocketNotifier::activated, this, [this] { StopSignalArrived(); });
  isp::InstallStopSignals(stop_pipe_[1]);
}

void TForm1::StopSignalArrived() {
  char byte;
  while (::read(stop_pipe_[0], &byte, 1) > 0) {
  }
  // A command stops at its next burst; the window ends once it has returned.
  if (isp::CommandRunning()) {
    stop_pending_ = true;
    return;
  }
  EndAfterStopSignal();
}

void TForm1::EndAfterStopSignal() {
  stop_pending_ = false;
  WriteSettingsFile();  // as a close of the window does
  QCoreApplication::exit(isp::StopExitStatus(isp::CaughtStopSignal()));
}

void TForm1::SetCommandsEnabled(bool enabled) {
  for (QWidget* control : {static_cast<QWidget*>(ProgramHex), static_cast<QWidget*>(ButtonKal),
                           static_cast<QWidget*>(Upload), static_cast<QWidget*>(Clear),
                           static_cast<QWidget*>(TabBar)}) {
    control->setEnabled(enabled);
  }
  COM1->menuAction()->setEnabled(enabled);
  beenden1->setEnabled(enabled);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // The window cannot close under a running command: it would leave the
  // target in reset and the adapter in bit-bang mode.
  if (isp::CommandRunning()) {
    event->ignore();
    return;
  }
  WriteSettingsFile();  // FormClose
  event->accept();
}

}  // namespace pelorin::app
