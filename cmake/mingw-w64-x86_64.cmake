# Cross-build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64),
# posix thread model, everything linked statically so that vek.exe needs no
# DLL beside it:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Tests run through Wine when it is installed (ctest uses it as the emulator).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VEK_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VEK_MINGW_TRIPLE}-gcc-posix ${VEK_MINGW_TRIPLE}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${VEK_MINGW_TRIPLE}-g++-posix ${VEK_MINGW_TRIPLE}-g++)
find_program(CMAKE_RC_COMPILER NAMES ${VEK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VEK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(VEK_WINE NAMES wine wine64)
if(VEK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VEK_WINE})
endif()
