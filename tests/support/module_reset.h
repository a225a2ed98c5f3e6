// Every module's state back to its start values before each test, so a test
// passes alone, after any other, shuffled or repeated.
//
// ResetModules() calls each module's Reset…() that the test program links:
// the table in module_reset.cc names them all, weakly, so a program that
// links only the HEX reader resets only the HEX reader (and the seams) and
// still links nothing of usb/ or sim/. GoogleTest programs get it through
// the listener that test_main.cc installs; the window's Qt Test programs call
// ResetModules() from init().
#ifndef PELORIN_TESTS_SUPPORT_MODULE_RESET_H_
#define PELORIN_TESTS_SUPPORT_MODULE_RESET_H_

namespace pelorin::testing {

void ResetModules();

}  // namespace pelorin::testing

#endif  // PELORIN_TESTS_SUPPORT_MODULE_RESET_H_
