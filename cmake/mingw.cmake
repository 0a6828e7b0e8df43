# What both Windows cross-builds share: Debian's mingw-w64 for the target MERIVANE_MINGW_TARGET
# (set by the toolchain file that includes this one), headers and libraries from its root only,
# and every test program run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${MERIVANE_MINGW_TARGET}-gcc-win32)
set(CMAKE_CXX_COMPILER ${MERIVANE_MINGW_TARGET}-g++-win32)
set(CMAKE_RC_COMPILER ${MERIVANE_MINGW_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MERIVANE_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run)
