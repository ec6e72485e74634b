# The layers of docs/design.md, checked over the link graph: what each
# library of src/ may link directly, and that no core library reaches Qt
# through anything it links. The table is written at configure time
# (layers/links.txt in the build folder) and checked by the test
# `layer_check` (cmake/CheckLayers.cmake), which names every forbidden link.
#
# Keep this table and the layer picture in docs/design.md the same.
set(PLATECONF_LAYERS
  "sistem_my:"
  "sistem_my_qt:sistem_my Qt6::Widgets"
  "kvad_hid:general_var sistem_my Threads::Threads"
  "kvad_hid_sim:kvad_hid sistem_my"
  "kvad_hid_hidapi:kvad_hid sistem_my PkgConfig::HIDAPI PkgConfig::LIBUDEV hid"
  "general_var:sistem_my"
  "languages_unit:general_var sistem_my"
  "languages_unit_qt:languages_unit sistem_my_qt Qt6::Widgets"
  "balance:sistem_my PkgConfig::FFTW3"
  "diagnostics:kvad_hid_sim kvad_hid general_var sistem_my"
  "clinic:balance kvad_hid general_var sistem_my SQLite::SQLite3"
  "kvadctl_lib:clinic diagnostics balance kvad_hid_sim kvad_hid_hidapi kvad_hid languages_unit general_var sistem_my"
  "main_unit:*"
  "debug_unit:*"
  "balance_unit:*"
  "diagnostics_unit:*"
  "clinic_unit:*"
  "plateconf_app:*")
# Libraries that never reach Qt, directly or through what they link.
set(PLATECONF_CORE sistem_my kvad_hid kvad_hid_sim kvad_hid_hidapi general_var languages_unit balance diagnostics
    clinic kvadctl_lib)

# Called at the end of the top CMakeLists.txt, once every target exists.
function(plateconf_write_layers)
  set(text "")
  get_property(dirs DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  set(all "")
  foreach(entry IN LISTS PLATECONF_LAYERS)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 target)
    list(APPEND all ${target})
  endforeach()
  foreach(target IN LISTS all)
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT links)
      set(links "")
    endif()
    # Generator expressions of a link ($<LINK_ONLY:x>) count as x.
    set(plain "")
    foreach(l IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
      list(APPEND plain "${l}")
    endforeach()
    string(REPLACE ";" " " plain "${plain}")
    string(APPEND text "${target}:${plain}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/layers/links.txt "${text}")
  string(REPLACE ";" "|" layers "${PLATECONF_LAYERS}")
  string(REPLACE ";" " " core "${PLATECONF_CORE}")
  file(WRITE ${CMAKE_BINARY_DIR}/layers/allowed.txt "${layers}\n${core}\n")
endfunction()
