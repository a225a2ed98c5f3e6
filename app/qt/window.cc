#include "app/qt/window.h"

#include <fcntl.h>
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
#include <optional>

#include "app/port_selection.h"
#include "app/qt/menu_ticks.h"
#include "app/qt/qt_seams.h"
#include "app/qt/tab_control.h"
#include "app/qt/terminal_boxes.h"
#include "app/window_fit.h"
#include "isp/stop_signals.h"
#include "resources/pictures.h"

namespace pelorin::app::qt {
namespace {

// The sizes of the window's icon, as the desktop's icon theme has them.
constexpr int kIconSizes[] = {16, 32, 48, 64, 128, 256};

QIcon WindowIcon() {
  QIcon icon;
  for (const int size : kIconSizes) icon.addPixmap(QPixmap::fromImage(resources::IconImage(size)));
  return icon;
}

// The window's font: the toolkit's user-interface font at 8 points, in a face
// with the metrics of the Windows user-interface font the form's sizes are
// made for, so that texts and received lines take the room the form gives
// them (a wider line wraps in its receive view).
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

Window::Window() {
  setObjectName("Form1");
  setWindowTitle(kCaption);
  setWindowIcon(WindowIcon());  // _NET_WM_ICON, for the task bar
  setFont(WindowFont());
  BuildMenu();
  BuildControls();
  memo1_lines_ = std::make_unique<TextBoxLines>(Memo1);
  FormView& view = *this;
  form_ = std::make_unique<TForm1>(view);
  // Fixed border: the client area stays 509 x 362 below the menu bar.
  const int menu_height = menuBar()->sizeHint().height();
  setFixedSize(kClientWidth, kClientHeight + menu_height);
  move(kLeft, kTop);
  KeepOnScreen();
  form_->FormCreate();
}

void Window::KeepOnScreen() {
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

void Window::moveEvent(QMoveEvent* event) {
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

Extent Window::SizeAtScaleOne() const {
  return {width(), height()};
}

void Window::ShowBoardPicture() {
  Image1->setPixmap(QPixmap::fromImage(resources::BoardImage(devicePixelRatioF())));
}

void Window::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (shown_) return;
  shown_ = true;
  // The frame is known now; the picture follows the screen's pixel ratio.
  KeepOnScreen();
  ShowBoardPicture();
  connect(windowHandle(), &QWindow::screenChanged, this, [this] { ShowBoardPicture(); });
}

Window::~Window() {
  if (stop_pipe_[0] >= 0) {
    isp::RemoveStopSignals();
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
  }
  form_.reset();  // unbinds the core while the controls still stand
}

void Window::BuildMenu() {
  // Mnemonics on the menus (Alt+F, Alt+C, Alt+H) and Ctrl+Q for "End", as
  // desktop users expect; the captions read as before.
  Datei = menuBar()->addMenu("&File");
  Datei->setObjectName("Datei");
  beenden1 = Datei->addAction("End");
  beenden1->setObjectName("beenden1");
  beenden1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(beenden1, &QAction::triggered, this, [this] { form_->beenden1Click(); });

  COM1 = menuBar()->addMenu("&COM");
  COM1->setObjectName("COM1");
  COM1->setToolTipsVisible(true);
  ShowTicksOnly(COM1);
  for (int i = 0; i < kMenuPorts; ++i) {
    const int port = i + 1;
    QAction* item = COM1->addAction(QString("COM%1:").arg(port));
    item->setObjectName(kComItemNames[i]);
    item->setCheckable(true);
    connect(item, &QAction::triggered, this, [this, port] { form_->ComClick(port); });
    ComItems[i] = item;
  }
  connect(COM1, &QMenu::aboutToShow, this, [this] { form_->ComMenuOpening(); });

  Hilfe1 = menuBar()->addMenu("&Help");
  Hilfe1->setObjectName("Hilfe1");
  ber1 = Hilfe1->addAction("about...");
  ber1->setObjectName("ber1");
  connect(ber1, &QAction::triggered, this, [this] { form_->ber1Click(); });
}

void Window::BuildControls() {
  auto* client = new QWidget(this);
  client->setObjectName("ClientArea");
  setCentralWidget(client);

  QStringList captions;
  for (const char* caption : kTabCaptions) captions << caption;
  auto* tab_control = new TabControl(client, captions);
  tab_control->setObjectName("TabControl1");
  tab_control->setGeometry(0, 0, 521, 385);
  TabControl1 = tab_control;
  TabBar = tab_control->Tabs();
  TabBar->setObjectName("TabControl1Tabs");
  connect(TabBar, &QTabBar::currentChanged, this, [this] { form_->TabControl1Change(); });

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
  connect(ProgramHex, &QPushButton::clicked, this, [this] { form_->ProgramHexClick(); });
  connect(ButtonKal, &QPushButton::clicked, this, [this] { form_->ButtonKalClick(); });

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
  // Tab and Shift+Tab leave the listing; it stays editable.
  Memo1->setTabChangesFocus(true);
  ProgressBar2 = Make<QProgressBar>(PanelUpload, "ProgressBar2", 16, 264, 441, 17);
  ProgressBar2->setRange(0, 10);
  ProgressBar2->setValue(0);
  ProgressBar2->setTextVisible(false);
  Upload = Make<QPushButton>(PanelUpload, "Upload", 16, 296, 121, 33);
  Upload->setText("HEX  >  Flash");
  Edit6 = MakeField(PanelUpload, "Edit6", 352, 304);
  connect(Upload, &QPushButton::clicked, this, [this] { form_->UploadClick(); });

  Label8 = MakeLabel(PanelTerminal, "Label8", 16, 4, "send bytes", 11);
  Label9 = MakeLabel(PanelTerminal, "Label9", 112, 4, "receive bytes", 11);
  Label10 = MakeLabel(PanelTerminal, "Label10", 16, 156, "send text", 11);
  Label11 = MakeLabel(PanelTerminal, "Label11", 224, 156, "receive text", 11);
  Label2 = MakeLabel(PanelTerminal, "Label2", 400, 65, "Baud", 13);
  MemoBinOut = Make<QPlainTextEdit>(PanelTerminal, "MemoBinOut", 16, 24, 81, 121);
  MemoTextOut = Make<QPlainTextEdit>(PanelTerminal, "MemoTextOut", 16, 176, 185, 121);
  MemoBinIn_ = Make<ReceiveBox>(PanelTerminal, "MemoBinIn", 112, 24, 273, 121);
  MemoTextIn_ = Make<ReceiveBox>(PanelTerminal, "MemoTextIn", 216, 176, 169, 121);
  Clear = Make<QPushButton>(PanelTerminal, "Clear", 392, 240, 73, 25);
  Clear->setText("Clear");
  BaudSel = Make<QComboBox>(PanelTerminal, "BaudSel", 400, 36, 57, 21);
  BaudSel->setEditable(true);
  BaudSel->setInsertPolicy(QComboBox::NoInsert);  // a typed rate only reopens the port
  auto* baud_style = new BaudBoxStyle;
  baud_style->setParent(BaudSel);
  BaudSel->setStyle(baud_style);
  for (const char* item : kBaudItems) BaudSel->addItem(item);
  // What is typed stays as typed: no completion turns "1" into "1200".
  BaudSel->setCompleter(nullptr);

  // Enter presses a focused button, as Space does.
  for (QPushButton* button : {ProgramHex, ButtonKal, Upload, Clear}) button->setAutoDefault(true);
  // The Terminal tab's Tab order follows its layout, row by row.
  QWidget::setTabOrder(MemoBinOut, MemoBinIn_);
  QWidget::setTabOrder(MemoBinIn_, BaudSel);
  QWidget::setTabOrder(BaudSel, MemoTextOut);
  QWidget::setTabOrder(MemoTextOut, MemoTextIn_);
  QWidget::setTabOrder(MemoTextIn_, Clear);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(kTimerIntervalMs);
  connect(Timer1, &QTimer::timeout, this, [this] { form_->Timer1Timer(); });
  // The key still reaches the box, so what was typed stays visible.
  new TypedCharacters(MemoBinOut, [this](std::uint8_t k) { form_->Memo1OnkeyPress(k); });
  new TypedCharacters(MemoTextOut, [this](std::uint8_t k) { form_->Memo3OnkeyPress(k); });
  connect(Clear, &QPushButton::clicked, this, [this] { form_->ClearClick(); });
  // The port reopens at a rate the user chose from the list, or finished
  // typing (Enter, or leaving the box), not at every key.
  connect(BaudSel, &QComboBox::activated, this, [this] { CommitBaudText(); });
  connect(BaudSel->lineEdit(), &QLineEdit::editingFinished, this, [this] {
    if (BaudSel->currentText() != committed_baud_) CommitBaudText();
  });
}

int Window::SelectedTab() const {
  return TabBar->currentIndex();
}

void Window::SetPanelVisible(Panel panel, bool visible) {
  QWidget* const panels[] = {PanelStart, PanelProgram, PanelUpload, PanelTerminal};
  panels[static_cast<int>(panel)]->setVisible(visible);
}

void Window::SetFieldText(Field field, const std::string& text) {
  QLineEdit* const fields[] = {Edit4, Edit5, Edit6};
  fields[static_cast<int>(field)]->setText(QString::fromStdString(text));
}

void Window::SetProgressMaximum(int maximum) {
  ProgressBar2->setMaximum(maximum);
}

void Window::SetProgressPosition(int position) {
  ProgressBar2->setValue(position);
}

terminal::ReceiveView& Window::MemoBinIn() {
  return *MemoBinIn_;
}

terminal::ReceiveView& Window::MemoTextIn() {
  return *MemoTextIn_;
}

void Window::EmptySendBox(SendBox box) {
  (box == SendBox::kMemoBinOut ? MemoBinOut : MemoTextOut)->clear();
}

void Window::SelectBaudItem(int index) {
  const QSignalBlocker quiet(BaudSel);
  BaudSel->setCurrentIndex(index);
  committed_baud_ = BaudSel->currentText();
}

std::string Window::BaudText() const {
  return BaudSel->currentText().toStdString();
}

void Window::CommitBaudText() {
  committed_baud_ = BaudSel->currentText();
  form_->BaudSelChange();
}

void Window::SetBaudTip(const std::string& tip) {
  BaudSel->setToolTip(QString::fromStdString(tip));
}

void Window::SetPortMark(int port, bool checked) {
  ComItems[port - 1]->setChecked(checked);
}

void Window::SetPortTip(int port, const std::string& tip) {
  ComItems[port - 1]->setToolTip(QString::fromStdString(tip));
  ComItems[port - 1]->setStatusTip(QString::fromStdString(tip));
}

bool Window::Timer1Running() const {
  return Timer1->isActive();
}

void Window::StartTimer1() {
  Timer1->start();
}

void Window::StopTimer1() {
  Timer1->stop();
}

void Window::SetCommandsEnabled(bool enabled) {
  if (!enabled) {
    // Disabling the commands moves the focus away (into a result field); it
    // goes back to the control that had it once the command has ended. The
    // window's own focus child, not the application's focus: a press can
    // arrive before the window's activation does (a key right after a dialog
    // closed), when the application has no focus widget at all.
    had_focus_ = focusWidget();
  }
  for (QWidget* control : {static_cast<QWidget*>(ProgramHex), static_cast<QWidget*>(ButtonKal),
                           static_cast<QWidget*>(Upload), static_cast<QWidget*>(Clear),
                           static_cast<QWidget*>(TabBar)}) {
    control->setEnabled(enabled);
  }
  COM1->menuAction()->setEnabled(enabled);
  ber1->setEnabled(enabled);  // "End" stays: the form answers it
  if (enabled && had_focus_ && had_focus_->isVisible() && had_focus_->isEnabled()) {
    had_focus_->setFocus(Qt::OtherFocusReason);
  }
  if (enabled) had_focus_.clear();
}

void Window::ShowAboutBox(const std::string& title, const std::string& text) {
  // A plain message box: text and OK, no icon.
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title), QString::fromStdString(text),
                  QMessageBox::Ok, this);
  box.setFont(font());  // a window of its own takes no font from its parent
  box.exec();
}

void Window::EndEventLoop(int status) {
  QCoreApplication::exit(status);
}

void Window::WatchStopSignals() {
  if (stop_pipe_[0] >= 0 || ::pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(stop_pipe_[0], QSocketNotifier::Read, this);
  notifier->setObjectName("StopSignal");
  connect(notifier, &QSocketNotifier::activated, this, [this] { StopSignalArrived(); });
  isp::InstallStopSignals(stop_pipe_[1]);
}

void Window::StopSignalArrived() {
  char byte;
  while (::read(stop_pipe_[0], &byte, 1) > 0) {
  }
  form_->StopSignalArrived();
}

void Window::closeEvent(QCloseEvent* event) {
  if (form_->FormCloseQuery()) {
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace pelorin::app::qt
