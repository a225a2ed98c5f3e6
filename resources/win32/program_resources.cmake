# pelorin_windows_resources(TARGET DESCRIPTION [EXTRA_RC_LINES]): gives a
# Windows program its icon, version information and manifest (common
# controls 6, per-monitor DPI aware, UTF-8 as its code page), compiled by
# windres from program.rc.in.
function(pelorin_windows_resources target description)
  set(PELORIN_RC_NAME ${target})
  set(PELORIN_RC_DESCRIPTION ${description})
  set(PELORIN_RC_VERSION ${PROJECT_VERSION}.0)
  string(REPLACE "." "," PELORIN_RC_COMMAS ${PELORIN_RC_VERSION})
  set(PELORIN_RC_ICON ${PROJECT_SOURCE_DIR}/resources/win32/pelorin.ico)
  set(PELORIN_RC_EXTRA "${ARGN}")
  set(PELORIN_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/resources/win32/program.manifest
                 ${PELORIN_RC_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/resources/win32/program.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()
