# Windows builds (MinGW-w64, cmake/mingw-w64-x86_64.cmake): every program and
# test gets the application manifest (UTF-8 as the process code page, so
# narrow file names, arguments and environment are UTF-8 as on Linux), the
# icon and the version; plateconf is a GUI program; tests run under Wine
# (tests/windows/wine-run.sh) when cross-built.
if(NOT WIN32)
  return()
endif()

enable_language(RC)

if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/windows/wine-run.sh)
endif()

set(PLATECONF_WIN_DIR ${PROJECT_SOURCE_DIR}/packaging/windows)
configure_file(${PLATECONF_WIN_DIR}/plateconf.rc.in ${PROJECT_BINARY_DIR}/plateconf.rc @ONLY)
set_property(SOURCE ${PROJECT_BINARY_DIR}/plateconf.rc APPEND PROPERTY OBJECT_DEPENDS
  ${PLATECONF_WIN_DIR}/plateconf.manifest ${PLATECONF_WIN_DIR}/plateconf.ico)

function(plateconf_windows_targets dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    # folderrights carries its own manifest (administrator rights).
    if(type STREQUAL "EXECUTABLE" AND NOT t STREQUAL "folderrights")
      target_sources(${t} PRIVATE ${PROJECT_BINARY_DIR}/plateconf.rc)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    plateconf_windows_targets(${d})
  endforeach()
endfunction()

function(plateconf_windows_finish)
  plateconf_windows_targets(${PROJECT_SOURCE_DIR})
  if(TARGET plateconf)
    set_target_properties(plateconf PROPERTIES WIN32_EXECUTABLE ON)
  endif()
endfunction()

# Once every folder has made its targets.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL plateconf_windows_finish)
