// The main of every GoogleTest program: GoogleTest's own, with a listener
// that resets the modules as each test starts, before its fixture is made.
#include <gtest/gtest.h>

#include "tests/support/module_reset.h"

namespace {

class ModuleResetListener : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override { pelorin::testing::ResetModules(); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ModuleResetListener);
  return RUN_ALL_TESTS();
}
