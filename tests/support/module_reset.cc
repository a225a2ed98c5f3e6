#include "tests/support/module_reset.h"

#include "app/port_selection.h"
#include "app/user_places.h"
#include "board/board_choice.h"
#include "image/hex_loader.h"
#include "isp/adapter_pace.h"
#include "isp/fuses.h"
#include "isp/line_image.h"
#include "isp/programming_mode.h"
#include "isp/running_command.h"
#include "isp/stop_signals.h"
#include "isp/upload.h"
#include "seams/error_box.h"
#include "seams/events.h"
#include "seams/file_choice.h"
#include "serial/clock.h"
#include "serial/device_path.h"
#include "serial/serial_port.h"
#include "sim/virtual_board.h"
#include "terminal/terminal.h"
#include "usb/adapter_claim.h"
#include "usb/backend.h"
#include "usb/d2xx_unit.h"
#include "usb/ftdi_backend.h"

// Weak: each is null unless the program links the file that holds it (and
// with it the state it resets). A misspelt name does not compile, as a
// qualified declaration must match one of the header.
[[gnu::weak]] void pelorin::app::ResetPortSelection();
[[gnu::weak]] void pelorin::app::ResetUserPlaces();
[[gnu::weak]] void pelorin::board::ResetBoardModules();
[[gnu::weak]] void pelorin::terminal::ResetTerminal();
[[gnu::weak]] void pelorin::isp::RemoveStopSignals();
[[gnu::weak]] void pelorin::isp::ResetRunningCommand();
[[gnu::weak]] void pelorin::isp::ResetFuses();
[[gnu::weak]] void pelorin::isp::ResetAdapterPace();
[[gnu::weak]] void pelorin::isp::ResetUpload();
[[gnu::weak]] void pelorin::isp::ResetLineImage();
[[gnu::weak]] void pelorin::isp::ResetProgrammingMode();
[[gnu::weak]] void pelorin::image::ResetHexLoader();
[[gnu::weak]] void pelorin::usb::ResetAdapterLayer();
[[gnu::weak]] void pelorin::usb::ResetD2xxUnit();
[[gnu::weak]] void pelorin::usb::ResetAdapterClaims();
[[gnu::weak]] void pelorin::usb::ResetFtdiBackend();
[[gnu::weak]] void pelorin::sim::ResetActiveVirtualBoard();
[[gnu::weak]] void pelorin::serial::ResetSerialPort();
[[gnu::weak]] void pelorin::serial::ResetBoardComPort();
[[gnu::weak]] void pelorin::serial::ResetClockState();

namespace pelorin::testing {
namespace {

// From the top of the layering down: the adapter layer closes its devices
// (and with them any virtual board) before the layers below are put back.
void (*const kModuleResets[])() = {
    app::ResetPortSelection,   app::ResetUserPlaces,         terminal::ResetTerminal,
    isp::RemoveStopSignals,    isp::ResetRunningCommand,     isp::ResetFuses,
    isp::ResetUpload,          isp::ResetAdapterPace,        isp::ResetLineImage,
    isp::ResetProgrammingMode, image::ResetHexLoader,        usb::ResetAdapterLayer,
    board::ResetBoardModules,  usb::ResetD2xxUnit,           usb::ResetAdapterClaims,
    usb::ResetFtdiBackend,     sim::ResetActiveVirtualBoard, serial::ResetSerialPort,
    serial::ResetBoardComPort, serial::ResetClockState,
};

}  // namespace

void ResetModules() {
  for (void (*reset)() : kModuleResets) {
    if (reset != nullptr) reset();
  }
  // The seams are linked by every program that has state to reset.
  seams::SetErrorBoxHandler(nullptr);
  seams::SetFollowingFailureHandler(nullptr);
  seams::SetEventsHandler(nullptr);
  seams::SetFileChoiceHandler(nullptr);
}

}  // namespace pelorin::testing
