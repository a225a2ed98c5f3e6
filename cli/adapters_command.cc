#include "cli/adapters_command.h"

#include <cstdio>
#include <cstring>

#include "board/board_choice.h"
#include "cli/command.h"
#include "cli/platform_texts.h"
#include "usb/backend.h"
#include "usb/platform_texts.h"

namespace pelorin::cli {
namespace {

constexpr int kExitNone = kExitFailed;

std::string OrDash(const std::string& text) {
  return text.empty() ? "-" : text;
}

std::string UsbId(const usb::AdapterInfo& adapter) {
  char id[16];
  std::snprintf(id, sizeof id, "%04x:%04x", static_cast<unsigned>(adapter.vendor_id),
                static_cast<unsigned>(adapter.product_id));
  return id;
}

std::string UsbPlace(const usb::AdapterInfo& adapter) {
  char place[16];
  std::snprintf(place, sizeof place, "%03d/%03d", adapter.bus, adapter.address);
  return place;
}

std::string Json(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string AdapterLine(const usb::AdapterInfo& adapter) {
  if (usb::AdapterPlace(adapter.bus, adapter.address).empty()) {
    // FTDI's driver names no bus or device node: the serial number chooses
    // the adapter; its serial line is a COM port.
    std::string line = "serial:" + OrDash(adapter.serial) + " " + UsbId(adapter) + " " +
                       (adapter.tty.empty() ? "no COM port" : adapter.tty);
    for (const std::string* text : {&adapter.manufacturer, &adapter.description}) {
      if (!text->empty()) line += " " + *text;
    }
    return line;
  }
  std::string line = "usb:" + UsbPlace(adapter) + " " + UsbId(adapter) +
                     " serial:" + OrDash(adapter.serial) + " tty:" + OrDash(adapter.tty) +
                     " open:" + (adapter.may_open ? "yes" : "no-permission");
  for (const std::string* text : {&adapter.manufacturer, &adapter.description}) {
    if (!text->empty()) line += " " + *text;
  }
  return line;
}

std::string AdaptersJson(const std::vector<usb::AdapterInfo>& adapters) {
  std::string text = "[";
  for (const usb::AdapterInfo& adapter : adapters) {
    if (text.size() > 1) text += ", ";
    text += "{\"usb\": " + Json(UsbPlace(adapter)) + ", \"bus\": " + std::to_string(adapter.bus) +
            ", \"device\": " + std::to_string(adapter.address) +
            ", \"id\": " + Json(UsbId(adapter)) +
            ", \"manufacturer\": " + Json(adapter.manufacturer) +
            ", \"description\": " + Json(adapter.description) +
            ", \"serial\": " + Json(adapter.serial) +
            ", \"tty\": " + (adapter.tty.empty() ? "null" : Json(adapter.tty)) +
            ", \"may_open\": " + (adapter.may_open ? "true" : "false") +
            ", \"choice\": " + Json(usb::AdapterChoiceText(adapter)) + "}";
  }
  return text + "]";
}

int RunAdapters(const Arguments& args) {
  const bool json = args.Has("json");
  // Only the board's module knows the bus; PELORIN_ADAPTER's value does not
  // matter for the list.
  std::string error;
  const board::BoardChoice choice = board::BoardChoiceFromEnvironment();
  usb::InstallAdapterBackend(board::MakeAdapterBackend(choice, &error));
  if (!error.empty()) {
    std::fprintf(stderr, "pelorin-cli: %s\n", error.c_str());
    return kExitUsage;
  }
  std::vector<usb::AdapterInfo> adapters = usb::ListAdapters();
  usb::AddSerialLines(adapters);
  if (json) {
    std::printf("%s\n", AdaptersJson(adapters).c_str());
  } else {
    for (const usb::AdapterInfo& adapter : adapters)
      std::printf("%s\n", AdapterLine(adapter).c_str());
  }
  if (!adapters.empty()) return kExitOk;
  if (choice.kind == board::BoardChoice::Kind::kVirtual) {
    std::fprintf(stderr,
                 "pelorin-cli: the virtual board has no USB bus to list; on its virtual USB bus "
                 "(pelorin-usb-board DIR -- pelorin-cli adapters) its adapter is listed\n");
  } else {
    // The commands' hint sends the user here; this list is that check.
    std::fprintf(stderr, "pelorin-cli: %s\n", NoAdapterListed());
  }
  return kExitNone;
}

namespace {
constexpr Option kAdaptersOptions[] = {
    {"json", 0, nullptr, "one JSON array in place of the lines"},
};
}  // namespace

extern const Command kAdaptersCommand = {
    .name = "adapters",
    .args = "[--json]",
    .summary = "list the FTDI adapters on the USB bus",
    .prints =
        "prints one a line: usb:BBB/DDD, USB id, serial:XXXX,\n"
        "tty, whether this user may open it, maker and\n"
        "description; or with --json one JSON array",
    .options = kAdaptersOptions,
    .run = RunAdapters,
};

}  // namespace pelorin::cli
