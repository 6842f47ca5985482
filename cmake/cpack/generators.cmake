# Read by CPack once per generator: the archive holds the folder's content at its top, the
# Debian package puts the same folder under /opt/korvane (its postinst links it into /usr).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/korvane)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX /)
endif()
