# quorvel.exe for 32-bit Windows, built with Debian's mingw-w64 cross-compiler. Linking
# everything statically leaves no DLL to ship beside the program.
#
# Two thread models, two builds. The tests are built with the posix model: its standard library
# has the mutexes GoogleTest needs. The shipped program is built with the win32 model, in a build
# of its own that the tests' build starts (QUORVEL_MINGW_THREADS=win32): the posix model's
# thread library imports GetTickCount64, which Windows has only from Vista on, and XP's loader
# refuses a program that imports it.
#
# mingw-x86_64.toolchain.cmake reuses this file for a 64-bit build of the same sources: the
# tests run under 64-bit Wine where the kernel cannot run 32-bit code.
if(NOT DEFINED QUORVEL_MINGW_PROCESSOR)
  set(QUORVEL_MINGW_PROCESSOR i686)
  set(QUORVEL_WINE_ARCHITECTURE win32)
endif()

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${QUORVEL_MINGW_PROCESSOR})

if(NOT DEFINED QUORVEL_MINGW_THREADS)
  set(QUORVEL_MINGW_THREADS posix)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVEL_MINGW_THREADS)

set(QUORVEL_MINGW_TRIPLE ${QUORVEL_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVEL_MINGW_TRIPLE}-gcc-${QUORVEL_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${QUORVEL_MINGW_TRIPLE}-g++-${QUORVEL_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${QUORVEL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_MINSIZEREL_INIT "-s")

# The build's Windows programs, the tests among them, run under Wine in a prefix of this build
# directory's own, so no test depends on or changes the user's ~/.wine.
cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH QUORVEL_TOOLCHAIN_SOURCE_DIR)
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${QUORVEL_TOOLCHAIN_SOURCE_DIR}/tests/win32/wine-run ${QUORVEL_WINE_ARCHITECTURE}
    ${CMAKE_BINARY_DIR}/wineprefix)
