# The tests of the Windows build, run under Wine (the toolchain's
# CMAKE_CROSSCOMPILING_EMULATOR, cmake/wine-run): the core's GoogleTest programs that need no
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


# The Win32 serial port on a COM port that Wine links to a pseudo-terminal.
add_executable(windows_com_test serial/windows_com_test.cc)
target_link_libraries(windows_com_test PRIVATE pelorin_serial pelorin_test_main)
add_test(NAME windows_com_test COMMAND ${PELORIN_PYTHON}
         ${CMAKE_CURRENT_SOURCE_DIR}/serial/windows_com_test.py $<TARGET_FILE:windows_com_test>)

# pelorin-cli.exe against the test adapter, beside the Linux build's
# pelorin-cli (PELORIN_LINUX_CLI; skipped without it), and Ctrl+C during a flash.
set(PELORIN_LINUX_CLI "" CACHE FILEPATH "The Linux build's pelorin-cli, to compare with")
add_test(NAME windows_cli_test COMMAND ${PELORIN_BASH}
         ${CMAKE_CURRENT_SOURCE_DIR}/cli/windows_cli_test.sh $<TARGET_FILE:pelorin-cli>
         ${PROJECT_BINARY_DIR}/test-adapter ${PELORIN_LINUX_CLI})
set_tests_properties(windows_cli_test PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME windows_stop_test COMMAND ${PELORIN_BASH}
         ${CMAKE_CURRENT_SOURCE_DIR}/cli/windows_stop_test.sh $<TARGET_FILE:pelorin-cli>
         ${PROJECT_BINARY_DIR}/test-adapter)
add_test(NAME windows_monitor_test COMMAND ${PELORIN_BASH}
         ${CMAKE_CURRENT_SOURCE_DIR}/cli/windows_monitor_test.sh $<TARGET_FILE:pelorin-cli>
         ${PELORIN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/serial/windows_com_test.py)
add_dependencies(windows_com_test pelorin-cli pelorin_test_ftd2xx)
# The scripts run wine themselves: in the build's prefix, as the emulator does.
set_tests_properties(windows_com_test windows_monitor_test windows_cli_test windows_stop_test
  PROPERTIES ENVIRONMENT
  "WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix;WINEDLLOVERRIDES=mscoree,mshtml=;DISPLAY=")
# Both put COM3 on a pseudo-terminal of their own, through the prefix's one link.
set_tests_properties(windows_com_test windows_monitor_test PROPERTIES RESOURCE_LOCK wine-com3)

# The Win32 window under Wine, in-process, driven by messages: the avr-gcc
# program with a table above 64 KiB for its upload, COM3 on a
# pseudo-terminal that answers b + 1, one board per ctest run (its options in
# PELORIN_WINDOW_TEST_BOARD; empty: no adapter). Needs an X display
# (scripts/test-windows runs it under Xvfb) and a desktop on it: a virtual
# desktop of its own (PELORIN_WINE_DESKTOP), since the prefix's desktop was
# started without a display. One run at a time links the prefix's COM3.
set(far_dir ${CMAKE_CURRENT_BINARY_DIR}/far)
add_custom_command(
  OUTPUT ${far_dir}/far.hex
  COMMAND ${CMAKE_COMMAND} -E make_directory ${far_dir}
  COMMAND ${PELORIN_AVR_GCC} -mmcu=atmega1284p -Os -Wl,--section-start=.fartable=0x18010
          ${CMAKE_CURRENT_SOURCE_DIR}/app/far_table.c -o ${far_dir}/far.elf
  COMMAND ${PELORIN_AVR_OBJCOPY} -O ihex -j .text -j .data -j .fartable ${far_dir}/far.elf
          ${far_dir}/far.hex
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/far_table.c
  COMMENT "Building the program with a table above 64 KiB (avr-gcc)")
add_custom_target(pelorin_far_hex DEPENDS ${far_dir}/far.hex)
add_executable(windows_window_test app/win32_window_test.cc)
target_link_libraries(windows_window_test PRIVATE pelorin_app_win32 pelorin_board
                      pelorin_test_main)
target_compile_definitions(windows_window_test PRIVATE PELORIN_FAR_HEX="${far_dir}/far.hex"
                           PELORIN_VERSION="${PROJECT_VERSION}")
add_dependencies(windows_window_test pelorin_far_hex pelorin_test_ftd2xx)
include(${PROJECT_SOURCE_DIR}/resources/win32/program_resources.cmake)
pelorin_windows_resources(windows_window_test "The Win32 window's test"
  "1 BITMAP \"${PROJECT_SOURCE_DIR}/resources/win32/board.bmp\"")
set(window_runs
  "board|Win32Window.*:-Win32Window.NoAdapter*:Win32Window.WrongEcho*:Win32Window.AnAdapterPulled*|fast"
  "no_adapter|Win32Window.NoAdapter*|"
  "wrong_echo|Win32Window.WrongEcho*|fast,garble-echo=0x53"
  "unplugged|Win32Window.AnAdapterPulled*|fast,unplug-after-bytes=20000")
foreach(run ${window_runs})
  string(REPLACE "|" ";" parts "${run}")
  list(GET parts 0 name)
  list(GET parts 1 filter)
  list(GET parts 2 board)
  add_test(NAME windows_window_${name}_test COMMAND ${PELORIN_PYTHON}
           ${CMAKE_CURRENT_SOURCE_DIR}/serial/windows_com_test.py
           $<TARGET_FILE:windows_window_test> --gtest_filter=${filter})
  set_tests_properties(windows_window_${name}_test PROPERTIES
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/test-adapter
    ENVIRONMENT "WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix;WINEDLLOVERRIDES=mscoree,mshtml=;PELORIN_WINDOW_TEST_BOARD=${board};PELORIN_WINE_DESKTOP=pelorin-${name},1280x800"
    RESOURCE_LOCK "wine-com3;test-adapter")
endforeach()
# File names beyond the ANSI code page for image, read, flash and eeprom read.
add_test(NAME windows_names_test COMMAND ${PELORIN_BASH}
         ${CMAKE_CURRENT_SOURCE_DIR}/cli/windows_names_test.sh $<TARGET_FILE:pelorin-cli>
         ${PROJECT_BINARY_DIR}/test-adapter ${PELORIN_EXAMPLES_DIR}/echo.hex)
# Every failure row's text speaks of Windows.
add_test(NAME windows_texts_test COMMAND ${PELORIN_BASH}
         ${CMAKE_CURRENT_SOURCE_DIR}/cli/windows_texts_test.sh $<TARGET_FILE:pelorin-cli>
         ${PROJECT_BINARY_DIR}/test-adapter ${PELORIN_EXAMPLES_DIR}/echo.hex)
set_tests_properties(windows_names_test windows_texts_test PROPERTIES ENVIRONMENT
  "WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix;WINEDLLOVERRIDES=mscoree,mshtml=;DISPLAY=")
# The test adapter is one adapter, held by one command at a time across the
# prefix's programs: the window's runs wait for the command line's.
set_tests_properties(windows_cli_test windows_stop_test windows_names_test windows_texts_test
                     PROPERTIES RESOURCE_LOCK test-adapter)
