# Cross build for 32-bit Windows with mingw-w64 (Debian g++-mingw-w64-i686).
# The win32 thread model keeps winpthread out of the module's imports.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KORVANEL_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KORVANEL_MINGW_PREFIX}-gcc-win32)
set(CMAKE_CXX_COMPILER ${KORVANEL_MINGW_PREFIX}-g++-win32)
set(CMAKE_RC_COMPILER ${KORVANEL_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KORVANEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# SSE2 is the floor of the 32-bit module: every x86 processor MATLAB still
# runs on has it, and the conversions' vector path needs it.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
