#include "serial/device_path.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace pelorin::serial {
namespace {

TEST(DevicePathFor, MapsComNumbersToUsbSerialDevicesOrTheirVariable) {
  const std::map<std::string, std::string> environment = {
      {"PELORIN_COM2", "/dev/pts/7"},
      {"PELORIN_COM0", "/tmp/board-uart"},
      {"PELORIN_COM5", ""},  // empty counts as unset
  };
  const EnvironmentLookup lookup = [&environment](const char* name) -> const char* {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  };
  struct Case {
    const char* device_name;
    const char* path;  // null: no device
  } cases[] = {
      {"COM1", "/dev/ttyUSB0"},
      {"COM3", "/dev/ttyUSB2"},
      {"\\\\.\\COM3", "/dev/ttyUSB2"},
      {"\\\\.\\COM12", "/dev/ttyUSB11"},
      {"\\\\.\\COM123", "/dev/ttyUSB122"},
      {"com4", "/dev/ttyUSB3"},
      {"COM2", "/dev/pts/7"},
      {"\\\\.\\COM2", "/dev/pts/7"},
      {"COM0", "/tmp/board-uart"},
      {"COM5", "/dev/ttyUSB4"},
      {"\\\\.\\COM3:", nullptr},
      {"COM03", nullptr},
      {"COMX", nullptr},
      {"COM", nullptr},
      {"LPT1", nullptr},
      {"", nullptr},
      {"/dev/ttyS0", nullptr},
      {"\\\\.\\", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> path = DevicePathFor(c.device_name, lookup);
    if (c.path == nullptr) {
      EXPECT_FALSE(path.has_value()) << c.device_name << " gave " << path.value_or("");
    } else {
      EXPECT_EQ(path, std::optional<std::string>(c.path)) << c.device_name;
    }
  }
}

TEST(DevicePathFor, ComZeroIsNoDeviceWithoutItsVariable) {
  EXPECT_FALSE(DevicePathFor("COM0", [](const char*) -> const char* { return nullptr; }));
}

TEST(DevicePathFor, ABoardsOwnPortStandsForItsNumberUnlessTheVariableNamesAnother) {
  const EnvironmentLookup none = [](const char*) -> const char* { return nullptr; };
  const EnvironmentLookup com3 = [](const char* name) -> const char* {
    return std::string(name) == "PELORIN_COM3" ? "/dev/ttyACM0" : nullptr;
  };
  SetBoardComPort(3, "/dev/pts/9");
  EXPECT_EQ(DevicePathFor("COM3", none), std::optional<std::string>("/dev/pts/9"));
  EXPECT_EQ(DevicePathFor("\\\\.\\COM3", none), std::optional<std::string>("/dev/pts/9"));
  EXPECT_EQ(DevicePathFor("COM3", com3), std::optional<std::string>("/dev/ttyACM0"));
  EXPECT_EQ(DevicePathFor("COM4", none), std::optional<std::string>("/dev/ttyUSB3"));

  ClearBoardComPort("/dev/pts/8");  // another board's: this one stays
  EXPECT_EQ(DevicePathFor("COM3", none), std::optional<std::string>("/dev/pts/9"));
  SetBoardComPort(3, "/dev/pts/8");  // the later board replaces it
  ClearBoardComPort("/dev/pts/9");
  EXPECT_EQ(DevicePathFor("COM3", none), std::optional<std::string>("/dev/pts/8"));
  ClearBoardComPort("/dev/pts/8");
  EXPECT_EQ(DevicePathFor("COM3", none), std::optional<std::string>("/dev/ttyUSB2"));
}

TEST(DevicePathFor, WithTheBoardsUsbPortAtCom3TheOtherNumbersCountTheOtherUsbPorts) {
  const EnvironmentLookup none = [](const char*) -> const char* { return nullptr; };
  struct Case {
    const char* board;  // the board's port at COM3
    const char* device_name;
    const char* path;  // null: no device
  } cases[] = {
      {"/dev/ttyUSB0", "COM3", "/dev/ttyUSB0"},
      {"/dev/ttyUSB0", "COM1", "/dev/ttyUSB1"},
      {"/dev/ttyUSB0", "COM2", "/dev/ttyUSB2"},
      {"/dev/ttyUSB0", "COM4", "/dev/ttyUSB3"},
      {"/dev/ttyUSB0", "COM9", "/dev/ttyUSB8"},
      {"/dev/ttyUSB2", "COM1", "/dev/ttyUSB0"},
      {"/dev/ttyUSB2", "COM2", "/dev/ttyUSB1"},
      {"/dev/ttyUSB2", "COM4", "/dev/ttyUSB3"},
      {"/dev/ttyUSB1", "COM2", "/dev/ttyUSB2"},
      {"/dev/ttyUSB1", "COM4", "/dev/ttyUSB3"},
      // A board adapter without a tty: COM3 reaches nothing, the rest as always.
      {"", "COM3", nullptr},
      {"", "COM1", "/dev/ttyUSB0"},
      {"", "COM4", "/dev/ttyUSB3"},
  };
  for (const Case& c : cases) {
    SetBoardComPort(3, c.board);
    const std::optional<std::string> path = DevicePathFor(c.device_name, none);
    if (c.path == nullptr) {
      EXPECT_FALSE(path.has_value()) << c.board << " " << c.device_name;
    } else {
      EXPECT_EQ(path, std::optional<std::string>(c.path)) << c.board << " " << c.device_name;
    }
  }
  ResetBoardComPort();
}

}  // namespace
}  // namespace pelorin::serial
