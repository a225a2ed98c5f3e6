# The Windows build's package: pelorin-cli.exe in a zip with the licence and
# a short text on FTDI's driver and the COM port (windows-readme.txt).
#   cmake --build build-windows --target windows-zip
set(PELORIN_WINDOWS_ZIP ${PROJECT_BINARY_DIR}/pelorin-cli-${PROJECT_VERSION}-windows-x86_64.zip)
set(zip_dir ${PROJECT_BINARY_DIR}/windows-zip)
# Windows text files end their lines with CR LF.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows-readme.txt ${zip_dir}/README.txt
               NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${zip_dir}/LICENSE.txt NEWLINE_STYLE CRLF)
add_custom_command(
  OUTPUT ${PELORIN_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:pelorin-cli> ${zip_dir}/pelorin-cli.exe
  COMMAND ${CMAKE_STRIP} ${zip_dir}/pelorin-cli.exe
  COMMAND ${CMAKE_COMMAND} -E tar cf ${PELORIN_WINDOWS_ZIP} --format=zip pelorin-cli.exe
          README.txt LICENSE.txt
  WORKING_DIRECTORY ${zip_dir}
  DEPENDS pelorin-cli ${zip_dir}/README.txt ${zip_dir}/LICENSE.txt
  COMMENT "Packing pelorin-cli.exe into ${PELORIN_WINDOWS_ZIP}")
add_custom_target(windows-zip ALL DEPENDS ${PELORIN_WINDOWS_ZIP})
