# The same Windows build for 64-bit Windows. The program ships as the 32-bit build; this one
# exists so the Windows tests can run under 64-bit Wine on kernels without 32-bit support.
set(QUORVEL_MINGW_PROCESSOR x86_64)
set(QUORVEL_WINE_ARCHITECTURE win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.toolchain.cmake)
