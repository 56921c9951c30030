# The hardening Debian builds its packages with, as `DEB_BUILD_MAINT_OPTIONS=hardening=+all
# dpkg-buildflags` gives it: fortified string and memory functions, the stack protector, format
# string checks, a read-only relocation table bound at start (relro, now) and a
# position-independent executable. Written out here rather than asked of dpkg-buildflags at
# configure time, so that a build needs no dpkg-dev and its flags do not depend on the folder it
# runs in; tests/packaging checks them against dpkg-buildflags.
#
# A packager who passes the distribution's own flags (CXXFLAGS, CPPFLAGS, LDFLAGS in the
# environment, which CMake takes on first configure) sets QUORVEL_HARDENING=OFF.
option(QUORVEL_HARDENING
       "Build with the hardening flags of Debian's dpkg-buildflags (hardening=+all)" ON)

if(QUORVEL_HARDENING AND NOT WIN32)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security -Wdate-time)
  # The C library fortifies its functions only in optimised code, and warns otherwise.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
