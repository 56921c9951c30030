# Removes every file that `cmake --install` wrote, as the build's last install rule lists them, and
# the program's own documentation folder once it is empty. Shared folders (bin, the icon theme's)
# stay, as other programs' files live there too.
# Usage: cmake -D MANIFEST=BUILD/quorvel_installed.txt -P uninstall.cmake
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: ${MANIFEST} does not exist (run cmake --install)")
endif()
file(STRINGS "${MANIFEST}" installed)

# A file that a Debian package owns (the quorvel package installed with apt, at the same
# paths) is the package manager's to remove: nothing is removed then.
find_program(dpkg_query dpkg-query)
if(dpkg_query)
  foreach(file IN LISTS installed)
    execute_process(COMMAND ${dpkg_query} -S "${file}" RESULT_VARIABLE unowned
                    OUTPUT_VARIABLE owner ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(unowned EQUAL 0)
      message(FATAL_ERROR "${owner}: the Debian package's file is left to the package manager; "
                          "nothing was removed")
    endif()
  endforeach()
endif()

foreach(file IN LISTS installed)
  if(IS_SYMLINK "${file}" OR EXISTS "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
    if(IS_SYMLINK "${file}" OR EXISTS "${file}")
      message(FATAL_ERROR "Could not remove ${file}")
    endif()
  else()
    message(STATUS "Already gone: ${file}")
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  get_filename_component(folder_name "${folder}" NAME)
  file(GLOB left "${folder}/*")
  if(folder_name STREQUAL "quorvel" AND IS_DIRECTORY "${folder}" AND NOT left)
    message(STATUS "Removing: ${folder}")
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
file(REMOVE "${MANIFEST}")
