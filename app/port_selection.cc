#include "app/port_selection.h"

#include <cstdio>
#include <string>
#include <utility>

#include "app/user_places.h"
#include "serial/serial_port.h"

namespace pelorin::app {

int SelectedPort = 0;
const char* const SettingsFile = "Pelorin.ini";

namespace {

constexpr int kEndOfFile = 26;
constexpr int kPortTimeoutMs = 300;

PortMarkSetter marks;

void SetMark(int port, bool checked) {
  if (marks) marks(port, checked);
}

}  // namespace

void ReadSettingsFile() {
  SelectedPort = kDefaultPort;
  std::FILE* file = std::fopen(SettingsPath().c_str(), "rb");
  if (file == nullptr) return;
  std::string line;
  for (int c; (c = std::fgetc(file)) != EOF && c != '\r' && c != kEndOfFile;) {
    line.push_back(static_cast<char>(c));
  }
  std::fclose(file);
  const char digit = line.size() >= 4 ? line[3] : '\0';
  SelectedPort = digit >= '0' && digit <= '9' ? digit - '0' : 0;
}

void WriteSettingsFile() {
  MakeSettingsFolder();
  std::FILE* file = std::fopen(SettingsPath().c_str(), "wb");
  if (file == nullptr) return;
  std::fprintf(file, "COM%d\r\n", SelectedPort);
  std::fclose(file);
}

void BindPortMarks(PortMarkSetter setter) {
  marks = std::move(setter);
}

int OpenSelectedPort() {
  serial::SerialClose();
  for (int port = 1; port <= kMenuPorts; ++port) SetMark(port, false);
  int result = 0;
  if (SelectedPort >= 1 && SelectedPort <= kMenuPorts) {
    const std::string descriptor = "COM" + std::to_string(SelectedPort) + ":9600,N,8,1";
    result = serial::SerialOpen(descriptor.c_str());
    if (result == 1) SetMark(SelectedPort, true);
  }
  serial::SerialSetTimeouts(kPortTimeoutMs);
  serial::SerialSetRts(true);
  return result;
}

void ChoosePort(int n) {
  SelectedPort = n;
  if (OpenSelectedPort() == 0) SelectedPort = 0;
}

}  // namespace pelorin::app
