#include "serial/descriptor.h"

#include <gtest/gtest.h>

namespace pelorin::serial {
namespace {

TEST(SplitDescriptor, TakesTheNameBeforeTheColonAtFiveSixOrSeven) {
  struct Case {
    const char* descriptor;
    const char* device_name;
    const char* mode_text;
  } cases[] = {
      {"COM3:9600,N,8,1", "COM3", "9600,N,8,1"},
      {"COM12:19200,N,8,1", "\\\\.\\COM12", "19200,N,8,1"},
      {"COM123:300,N,8,1", "\\\\.\\COM123", "300,N,8,1"},
      // The later test wins: the name keeps its colon.
      {"COM3::9600,N,8,1", "\\\\.\\COM3:", "9600,N,8,1"},
      {"COM1:2:3", "\\\\.\\COM1:2", "3"},
      {"COM3:", "COM3", ""},
      {"COM3:,N,8,1", "COM3", ",N,8,1"},
      // No colon at 5, 6 or 7: nothing.
      {"", "", ""},
      {"COM3", "", ""},
      {"COM:", "", ""},
      {"COM1234:9600,N,8,1", "", ""},
      {"COM3 9600", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitDescriptor(c.descriptor), (PortDescriptor{c.device_name, c.mode_text}))
        << c.descriptor;
  }
}

}  // namespace
}  // namespace pelorin::serial
