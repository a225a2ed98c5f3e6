# The tests of the Windows build, run under Wine (the toolchain's
# CMAKE_CROSSCOMPILING_EMULATOR): the core's GoogleTest programs that need no
# POSIX process or pseudo-terminal helpers, and scripts that drive the
# Windows programs from the Linux side (the test adapter, a COM port on a
# pseudo-terminal, Ctrl+C). scripts/test-windows runs them.

# GoogleTest from Debian's sources (package googletest), built with the
# cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

find_program(PELORIN_AVR_GCC avr-gcc REQUIRED)
find_program(PELORIN_AVR_OBJCOPY avr-objcopy REQUIRED)
find_program(PELORIN_SREC_CAT srec_cat REQUIRED)
find_program(PELORIN_BASH bash REQUIRED)
find_program(PELORIN_PYTHON python3 REQUIRED)

add_library(pelorin_test_recorders STATIC support/seam_recorders.cc support/temp_dir.cc
            support/module_reset.cc)
target_include_directories(pelorin_test_recorders PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pelorin_test_recorders PUBLIC pelorin_seams GTest::gtest)

add_library(pelorin_test_adapter STATIC support/scripted_adapter.cc)
target_link_libraries(pelorin_test_adapter PUBLIC pelorin_test_recorders pelorin_usb)

add_library(pelorin_test_main STATIC support/test_main.cc)
target_link_libraries(pelorin_test_main PUBLIC pelorin_test_recorders)

function(pelorin_test name support)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE ${support} pelorin_test_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
endfunction()

pelorin_test(serial_test pelorin_test_recorders serial/descriptor_test.cc serial/device_path_test.cc
             serial/mode_text_test.cc)
target_link_libraries(serial_test PRIVATE pelorin_serial)
pelorin_test(clock_test pelorin_test_recorders serial/clock_test.cc)
target_link_libraries(clock_test PRIVATE pelorin_serial)
pelorin_test(image_test pelorin_test_recorders image/text_lines_test.cc image/hex_record_test.cc
             )
target_link_libraries(image_test PRIVATE pelorin_image)
pelorin_test(terminal_test pelorin_test_recorders terminal/display_test.cc
             terminal/receive_lines_test.cc)
target_link_libraries(terminal_test PRIVATE pelorin_terminal)
pelorin_test(usb_test pelorin_test_adapter usb/d2xx_unit_test.cc)
target_link_libraries(usb_test PRIVATE pelorin_isp)

