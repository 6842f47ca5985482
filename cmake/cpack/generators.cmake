# Read by CPack once per generator: the archive holds the folder's content at its top, the
# Debian package puts the same folder under /opt/korvane (its postinst links it into /usr) and
# adds its copyright file and changelog in /usr/share/doc/korvane.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/korvane)
  set(CPACK_INSTALLED_DIRECTORIES "${CPACK_KORVANE_DEB_DOC};/usr/share/doc/korvane")
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
endif()
