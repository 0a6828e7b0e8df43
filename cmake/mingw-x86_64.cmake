# Cross-build for 64-bit Windows with Debian's mingw-w64; tests run under 64-bit Wine.
# SSE2 and a 16-byte aligned stack are part of the x64 calling convention: no flags needed.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MERIVANE_MINGW_TARGET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
