# The installed program folder and the release packages.
#
# `cmake --install <build> --prefix DIR` makes DIR a program folder: the program at its top with
# what it starts and reads beside it (korvane-guard, skill/SKILL.md, icon-128.png), and the desktop files under share/. The
# updater swaps that whole folder for the content of a release archive, so the archive holds the
# same tree at its top, and nothing in it names a build path: the program finds its resources
# beside itself, the desktop entry starts `korvane` from PATH.
if(KORVANE_GUI)
  include(GNUInstallDirs)
  set(KORVANE_APP_ID de.talvik.korvane)
  # A plain `cmake --install` gets a folder of its own too, never the top of /usr/local.
  if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX /opt/korvane CACHE PATH "The program folder to install into" FORCE)
  endif()

  install(TARGETS korvane korvane-guard RUNTIME DESTINATION .)
  install(FILES ${CMAKE_BINARY_DIR}/skill/SKILL.md DESTINATION skill)
  install(FILES ${CMAKE_BINARY_DIR}/icon-128.png DESTINATION .)

  install(FILES ${CMAKE_SOURCE_DIR}/resources/desktop/${KORVANE_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  foreach(size IN LISTS KORVANE_ICON_SIZES)
    install(FILES ${CMAKE_BINARY_DIR}/icons/${size}x${size}.png
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${KORVANE_APP_ID}.png)
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/resources/desktop/${KORVANE_APP_ID}.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/${KORVANE_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/${KORVANE_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)

  # `--target package`: korvane-<version>-linux-<arch>.tar.gz (the update package's form) and a
  # Debian package with the same folder under /opt/korvane (cmake/cpack/generators.cmake).
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_NAME korvane)
  set(CPACK_PACKAGE_VENDOR Talvik)
  set(CPACK_PACKAGE_CONTACT "Talvik <korvane@talvik.de>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop companion for a personal knowledge base")
  set(CPACK_PACKAGE_DESCRIPTION [=[
Korvane captures quick notes, files, screenshots, voice memos and meeting
transcripts, shows a preview of each and stores it as a page of your
knowledge base. It browses and edits the knowledge base, answers questions
over it, writes scheduled reports and digests, transcribes audio with a local
speech server and offers the knowledge base to AI assistants.]=])
  set(CPACK_PACKAGE_HOMEPAGE_URL https://talvik.de/korvane)
  set(CPACK_PACKAGE_FILE_NAME korvane-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION misc)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # curl carries every download and the update check; xdg-open hands korvane:// links over.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS curl)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
  # The Debian package alone carries the copyright file and changelog Debian asks of every
  # package, in /usr/share/doc (cmake/cpack/generators.cmake): the program folder stays the same.
  set(KORVANE_DEB_DOC ${CMAKE_BINARY_DIR}/deb-doc)
  file(MAKE_DIRECTORY ${KORVANE_DEB_DOC})
  configure_file(${CMAKE_SOURCE_DIR}/resources/deb/copyright ${KORVANE_DEB_DOC}/copyright COPYONLY)
  execute_process(COMMAND date -u -R -d "${KORVANE_RELEASE_DATE} 12:00"
                  OUTPUT_VARIABLE KORVANE_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  configure_file(${CMAKE_SOURCE_DIR}/resources/deb/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
  execute_process(COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/changelog
                  OUTPUT_FILE ${KORVANE_DEB_DOC}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
  set(CPACK_KORVANE_DEB_DOC ${KORVANE_DEB_DOC})
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/resources/deb/postinst
      ${CMAKE_SOURCE_DIR}/resources/deb/prerm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/cpack/generators.cmake)
  include(CPack)
endif()
