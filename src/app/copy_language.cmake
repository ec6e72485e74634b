# Copies the language files shipped with the program beside it, when the
# folder exists: cmake -DSOURCE=<folder> -DTARGET=<folder> -P copy_language.cmake
if(EXISTS "${SOURCE}")
  file(COPY "${SOURCE}/" DESTINATION "${TARGET}")
endif()
