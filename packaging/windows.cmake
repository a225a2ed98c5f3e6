# The Windows build's package: a zip holding one folder,
# pelorin-VERSION-windows-x86_64, with the window (pelorin.exe), the command
# line (pelorin-cli.exe), the examples (echo and blink: source and HEX file),
# the licence and README.txt (running from Explorer and from Command Prompt,
# FTDI's driver, the COM port).
#   cmake --build build-windows --target windows-zip
set(PELORIN_WINDOWS_NAME pelorin-${PROJECT_VERSION}-windows-x86_64)
set(PELORIN_WINDOWS_ZIP ${PROJECT_BINARY_DIR}/${PELORIN_WINDOWS_NAME}.zip)
set(zip_root ${PROJECT_BINARY_DIR}/windows-zip)
set(zip_dir ${zip_root}/${PELORIN_WINDOWS_NAME})
# Windows text files end their lines with CR LF.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows-readme.txt ${zip_dir}/README.txt
               NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${zip_dir}/LICENSE.txt NEWLINE_STYLE CRLF)
foreach(example echo blink)
  configure_file(${PROJECT_SOURCE_DIR}/examples/${example}.c ${zip_dir}/examples/${example}.c
                 NEWLINE_STYLE CRLF)
endforeach()
add_custom_command(
  OUTPUT ${PELORIN_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:pelorin-cli> ${zip_dir}/pelorin-cli.exe
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:pelorin> ${zip_dir}/pelorin.exe
  COMMAND ${CMAKE_STRIP} ${zip_dir}/pelorin-cli.exe ${zip_dir}/pelorin.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${PELORIN_EXAMPLES_DIR}/echo.hex ${PELORIN_EXAMPLES_DIR}/blink.hex
          ${zip_dir}/examples/
  COMMAND ${CMAKE_COMMAND} -E rm -f ${PELORIN_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${PELORIN_WINDOWS_ZIP} --format=zip ${PELORIN_WINDOWS_NAME}
  WORKING_DIRECTORY ${zip_root}
  DEPENDS pelorin-cli pelorin examples ${zip_dir}/README.txt ${zip_dir}/LICENSE.txt
  COMMENT "Packing ${PELORIN_WINDOWS_NAME}.zip")
add_custom_target(windows-zip ALL DEPENDS ${PELORIN_WINDOWS_ZIP})
