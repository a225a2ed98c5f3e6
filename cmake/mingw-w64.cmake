# Cross-building the command line and the core for 64-bit Windows with
# Debian's mingw-w64 (posix thread model: std::thread and std::mutex on
# winpthreads), its runtime linked in statically so the programs need no DLL
# of the compiler's. The test programs run under Wine through ctest.
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PELORIN_MINGW x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${PELORIN_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELORIN_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${PELORIN_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PELORIN_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)  # avr-gcc, srec_cat: the build machine's
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

find_program(PELORIN_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run ${CMAKE_BINARY_DIR}/wine-prefix)
