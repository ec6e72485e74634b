# Warning flags every target of the project uses.
function(plateconf_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(PLATECONF_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A library of the core: standard library only, never Qt.
function(plateconf_core_library target)
  add_library(${target} STATIC ${ARGN})
  plateconf_warnings(${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()
