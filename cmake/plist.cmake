# Property lists (the service bundles and the pasteboard server's preferences) through libplist.
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)
target_link_libraries(korvane_core PRIVATE PkgConfig::PLIST)
