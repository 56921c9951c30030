# The hardening Debian builds its packages with, as `DEB_BUILD_MAINT_OPTIONS=hardening=+all
# dpkg-buildflags` gives it (Debian 13's, which adds stack clash and control-flow protection):
# fortified string and memory functions, the stack protector, format string checks, a read-only
# relocation table bound at start (relro, now) and a position-independent executable. Written out
# here rather than asked of dpkg-buildflags at configure time, so that a build needs no dpkg-dev
# and its flags do not depend on the folder it runs in; tests/packaging checks them against
# dpkg-buildflags.
#
# A packager who passes the distribution's own flags (CXXFLAGS, CPPFLAGS, LDFLAGS in the
# environment, which CMake takes on first configure) sets QUORVEL_HARDENING=OFF.
option(QUORVEL_HARDENING
       "Build the Linux program with the hardening flags of Debian's dpkg-buildflags" ON)

if(QUORVEL_HARDENING AND NOT WIN32)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
endif()

# Hardens the program's own targets: its executable and the libraries it is linked from. The
# tests build with the project's flags alone.
function(quorvel_harden)
  if(NOT QUORVEL_HARDENING OR WIN32)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${target} PRIVATE
      -fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security
      -Wdate-time)
    # Control-flow protection (CET), which Debian 13 builds x86 packages with.
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
      target_compile_options(${target} PRIVATE -fcf-protection)
    endif()
    # The C library fortifies its functions only in optimised code, and warns otherwise.
    target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE LINKER:-z,relro LINKER:-z,now)
    endif()
  endforeach()
endfunction()
