# Installs the build into a scratch prefix and checks that a desktop finds the program there,
# that the Debian package's own files stay out of it, and that the uninstall target takes every
# installed file away again.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(installed
    bin/quorvel
    share/applications/io.github.quorvel.Quorvel.desktop
    share/metainfo/io.github.quorvel.Quorvel.metainfo.xml
    share/icons/hicolor/16x16/apps/quorvel.png
    share/icons/hicolor/32x32/apps/quorvel.png
    share/icons/hicolor/48x48/apps/quorvel.png
    share/icons/hicolor/64x64/apps/quorvel.png
    share/icons/hicolor/128x128/apps/quorvel.png
    share/icons/hicolor/scalable/apps/quorvel.svg
    share/gnome-shell/extensions/windows-gnome43@quorvel.github.io/metadata.json
    share/gnome-shell/extensions/windows-gnome43@quorvel.github.io/extension.js
    share/gnome-shell/extensions/windows-gnome45@quorvel.github.io/metadata.json
    share/gnome-shell/extensions/windows-gnome45@quorvel.github.io/extension.js)
  if(NOT EXISTS ${PREFIX}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

# The entry names the program by the absolute path it was installed to.
file(STRINGS ${PREFIX}/share/applications/io.github.quorvel.Quorvel.desktop entry)
foreach(line "[Desktop Entry]" "Type=Application" "Name=Quorvel" "Exec=${PREFIX}/bin/quorvel"
             "Icon=quorvel")
  list(FIND entry "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks \"${line}\"")
  endif()
endforeach()

# Each GNOME Shell extension answers the program at the absolute path it was installed to, its
# symbolic links resolved (where the build folder lies under one), as the kernel names it.
file(REAL_PATH ${PREFIX}/bin/quorvel program)
foreach(uuid windows-gnome43@quorvel.github.io windows-gnome45@quorvel.github.io)
  file(STRINGS ${PREFIX}/share/gnome-shell/extensions/${uuid}/extension.js script)
  list(FIND script "const INSTALLED_PROGRAM = '${program}';" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${uuid} does not name ${program} as the program it answers")
  endif()
endforeach()

# Icons of the size their folder names.
foreach(size 16 32 48 64 128)
  file(READ ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/quorvel.png header LIMIT 24 HEX)
  string(SUBSTRING "${header}" 32 8 width)
  string(SUBSTRING "${header}" 40 8 height)
  math(EXPR width_value "0x${width}")
  math(EXPR height_value "0x${height}")
  if(NOT width_value EQUAL size OR NOT height_value EQUAL size)
    message(FATAL_ERROR "the ${size}x${size} icon is ${width_value}x${height_value}")
  endif()
endforeach()

# The Debian changelog is the package's alone.
if(EXISTS ${PREFIX}/share/doc/quorvel/changelog.gz)
  message(FATAL_ERROR "cmake --install wrote the Debian changelog")
endif()

# The uninstall target removes every file the install wrote, and nothing else.
file(WRITE ${PREFIX}/share/applications/not-quorvels.desktop "[Desktop Entry]\n")
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target uninstall
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the uninstall target failed: ${result}")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES false RELATIVE ${PREFIX} ${PREFIX}/*)
if(NOT left STREQUAL "share/applications/not-quorvels.desktop")
  message(FATAL_ERROR "after the uninstall target, the prefix holds: ${left}")
endif()
file(REMOVE_RECURSE ${PREFIX})
