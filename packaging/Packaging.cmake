# The packages users install, made by CPack from a build tree:
#   cpack --preset linux   quorvel_<version>_<arch>.deb from the linux build
#   cpack --preset win32   quorvel-<version>-win32.zip from the win32 build
# The package names, the metadata and the install rules of the Linux package's extra files.

# The application's reverse-DNS id: the desktop entry's file name and the AppStream id.
set(QUORVEL_APP_ID io.github.quorvel.Quorvel)
set(QUORVEL_HOMEPAGE https://quorvel.github.io/)
# The day the version in project() was released, for the changelog and the AppStream data.
set(QUORVEL_RELEASE_DATE 2026-12-13)
set(QUORVEL_RELEASE_DATE_RFC2822 "Sun, 13 Dec 2026 12:00:00 +0000")
set(QUORVEL_RELEASE_EPOCH 1797163200)  # the same moment, in seconds since 1970

# cpack packages what the build made and builds nothing itself, so that a test can run it.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_PACKAGE_VENDOR "Quorvel developers")
set(CPACK_PACKAGE_CONTACT "Quorvel developers <developers@quorvel.example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL ${QUORVEL_HOMEPAGE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small task manager for X11 and Wayland desktops")
# The package's long description: lines of at most 80 characters, as Debian asks.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Quorvel shows one fixed-size window that stays above the other windows\n"
    "and lists either every titled top-level window or every running process\n"
    "whose executable it may read. For the selected entry it shows its key and\n"
    "text, brings its window to the front, ends the program that owns a window\n"
    "outright (SIGKILL, after a confirmation) or asks a process to end cleanly\n"
    "(SIGTERM, without one). It also reboots the machine through logind, after\n"
    "a confirmation. Enter, Esc, Delete, Shift+F10, the Menu key and access\n"
    "keys drive it.\n"
    "\n"
    "Its own window is an X11 window, through XWayland in a Wayland session,\n"
    "also where QT_QPA_PLATFORM names another platform (only -platform on the\n"
    "command line gives it another), so it needs an X display. In a Wayland\n"
    "session the window list comes from the compositor: native Wayland windows\n"
    "are listed on KDE Plasma (KWin) and on wlroots compositors such as sway\n"
    "and Hyprland. On GNOME it lists X11 windows only unless the Quorvel GNOME\n"
    "Shell extension is in use.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
  endif()
else()
  include(GNUInstallDirs)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A font with the symbols that stand for another program's control characters in the prompt
  # and the Window box (the control pictures U+2400 to U+2424, and U+FFFD): no font the
  # libraries bring along has them, and they would show as empty boxes. dpkg-shlibdeps adds the
  # libraries' packages to this.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-symbola)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_STRIP_FILES ON)
  # Installed under /usr, and with DESTDIR so that the install rules see /usr as the prefix: the
  # desktop entry names the program there by its absolute path.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /usr)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

  # AppStream metadata, the manual page, and the copyright and changelog Debian asks for.
  set(generated ${PROJECT_BINARY_DIR}/packaging)
  configure_file(packaging/metainfo.xml.in ${generated}/${QUORVEL_APP_ID}.metainfo.xml @ONLY)
  configure_file(packaging/quorvel.1.in ${generated}/quorvel.1 @ONLY)
  configure_file(packaging/changelog.in ${generated}/changelog @ONLY)
  foreach(document quorvel.1 changelog)
    execute_process(COMMAND gzip -9 --no-name --force --keep ${generated}/${document}
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  install(FILES ${generated}/${QUORVEL_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${generated}/quorvel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  # The Debian changelog belongs to the package alone: a component that `cmake --install`
  # leaves out, and that cpack installs beside everything else.
  install(FILES ${generated}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT debian_package EXCLUDE_FROM_ALL)
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
      "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian_package;/")

  # The same build packaged twice gives the same bytes: every file in the package carries the
  # time SOURCE_DATE_EPOCH gives, by default the time of the last commit (or, outside a git
  # checkout, the release date), read when cpack runs.
  configure_file(packaging/reproducible.cmake.in ${generated}/reproducible.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${generated}/reproducible.cmake)

  # `cmake --build --preset linux --target uninstall` removes what `cmake --install` installed,
  # as the last install rule (in the top CMakeLists.txt) lists it.
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -D MANIFEST=${PROJECT_BINARY_DIR}/quorvel_installed.txt
            -P ${PROJECT_SOURCE_DIR}/packaging/uninstall.cmake
    COMMENT "Removing what cmake --install installed"
    VERBATIM)
endif()

include(CPack)
