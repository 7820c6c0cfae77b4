# The Windows program's resource: the page's icon as the .exe's icon, and a
# version resource carrying the version text.
enable_language(RC)

function(iw_windows_resource target)
  set(IW_ICON ${CMAKE_BINARY_DIR}/inkwren-installer.ico)
  add_custom_command(OUTPUT ${IW_ICON}
    COMMAND python3 ${CMAKE_SOURCE_DIR}/cmake/windows/png-to-ico.py ${CMAKE_SOURCE_DIR}/web/icon.png ${IW_ICON}
    DEPENDS ${CMAKE_SOURCE_DIR}/web/icon.png ${CMAKE_SOURCE_DIR}/cmake/windows/png-to-ico.py)
  # "1.2.3" or "1.2.3-beta" as four numbers for the fixed part: 1,2,3,0
  string(REGEX MATCHALL "[0-9]+" parts "${INKWREN_VERSION}")
  list(APPEND parts 0 0 0 0)
  list(SUBLIST parts 0 4 parts)
  list(JOIN parts "," IW_VERSION_COMMAS)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/windows/inkwren-installer.rc.in ${CMAKE_BINARY_DIR}/inkwren-installer.rc
    @ONLY)
  set_source_files_properties(${CMAKE_BINARY_DIR}/inkwren-installer.rc PROPERTIES OBJECT_DEPENDS ${IW_ICON})
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/inkwren-installer.rc)
endfunction()
