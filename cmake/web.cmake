# The web interface: built by npm from web/ and compiled into the program as a GResource bundle,
# the object library korvane_assets. The asset store (src/config/asset_store.cpp) reads it from
# the resources that the bundle registers when the program starts.
if(NOT KORVANE_GUI)
  return()
endif()

set(KORVANE_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
if(NOT EXISTS ${KORVANE_WEB_DIR}/node_modules)
  message(FATAL_ERROR "web/node_modules is missing: run scripts/deps (or npm ci in web/)")
endif()
find_program(KORVANE_NPM npm REQUIRED)
pkg_get_variable(KORVANE_GLIB_COMPILE_RESOURCES gio-2.0 glib_compile_resources)
if(NOT KORVANE_GLIB_COMPILE_RESOURCES)
  find_program(KORVANE_GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
endif()

# Everything the web build reads; the build runs again only when one of these changes.
file(GLOB_RECURSE KORVANE_WEB_SOURCES CONFIGURE_DEPENDS
  ${KORVANE_WEB_DIR}/src/*
  ${KORVANE_WEB_DIR}/static/*)
list(APPEND KORVANE_WEB_SOURCES
  ${KORVANE_WEB_DIR}/package.json
  ${KORVANE_WEB_DIR}/package-lock.json
  ${KORVANE_WEB_DIR}/svelte.config.js
  ${KORVANE_WEB_DIR}/vite.config.ts
  ${KORVANE_WEB_DIR}/tsconfig.json)

# A file that changes with the list itself, so that a deleted source also rebuilds.
set(KORVANE_WEB_SOURCE_LIST ${CMAKE_BINARY_DIR}/web/sources.txt)
list(JOIN KORVANE_WEB_SOURCES "\n" KORVANE_WEB_SOURCE_TEXT)
file(CONFIGURE OUTPUT ${KORVANE_WEB_SOURCE_LIST} CONTENT "${KORVANE_WEB_SOURCE_TEXT}\n" @ONLY)

set(KORVANE_WEB_OUT ${CMAKE_BINARY_DIR}/web/build)
set(KORVANE_WEB_STAMP ${CMAKE_BINARY_DIR}/web/build.stamp)
set(KORVANE_ASSETS_XML ${CMAKE_BINARY_DIR}/web/korvane_assets.gresource.xml)
set(KORVANE_ASSETS_C ${CMAKE_BINARY_DIR}/web/korvane_assets.c)

# Offline: only the installed node_modules are used, and npm asks no registry about updates.
add_custom_command(
  OUTPUT ${KORVANE_WEB_STAMP}
  COMMAND ${CMAKE_COMMAND} -E env
    KORVANE_WEB_OUT=${KORVANE_WEB_OUT}
    npm_config_offline=true
    npm_config_update_notifier=false
    ${KORVANE_NPM} run build --silent -- --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${KORVANE_WEB_STAMP}
  WORKING_DIRECTORY ${KORVANE_WEB_DIR}
  DEPENDS ${KORVANE_WEB_SOURCES} ${KORVANE_WEB_SOURCE_LIST}
  COMMENT "Building the web interface"
  VERBATIM)

# The built file names carry content hashes, so the bundle's file list is made after the build.
add_custom_command(
  OUTPUT ${KORVANE_ASSETS_C}
  BYPRODUCTS ${KORVANE_ASSETS_XML}
  COMMAND ${CMAKE_COMMAND}
    -DWEB_OUT=${KORVANE_WEB_OUT}
    -DXML=${KORVANE_ASSETS_XML}
    -DPREFIX=/de/talvik/korvane/web
    -P ${CMAKE_SOURCE_DIR}/cmake/web/gresource_xml.cmake
  COMMAND ${KORVANE_GLIB_COMPILE_RESOURCES}
    --sourcedir=${KORVANE_WEB_OUT}
    --target=${KORVANE_ASSETS_C}
    --generate-source
    --internal
    --c-name=korvane_assets
    ${KORVANE_ASSETS_XML}
  DEPENDS ${KORVANE_WEB_STAMP} ${CMAKE_SOURCE_DIR}/cmake/web/gresource_xml.cmake
  COMMENT "Embedding the web interface"
  VERBATIM)

# An object library, so the bundle's constructor that registers the resources is always linked
# (a static archive member that nothing references would be dropped).
add_library(korvane_assets OBJECT ${KORVANE_ASSETS_C})
target_link_libraries(korvane_assets PRIVATE PkgConfig::GLIB)
# The generated source has unused-parameter patterns of its own.
set_source_files_properties(${KORVANE_ASSETS_C} PROPERTIES COMPILE_OPTIONS "-w")

# The program and the asset store's tests exist only once the whole tree is read, whatever the
# order of the cmake/ parts, so they are linked at the end of the top directory.
function(korvane_link_assets)
  if(TARGET korvane)
    get_target_property(libs korvane LINK_LIBRARIES)
    if(NOT "korvane_assets" IN_LIST libs)
      target_link_libraries(korvane PRIVATE korvane_assets)
    endif()
  endif()
  if(TARGET unit_config)
    target_link_libraries(unit_config PRIVATE korvane_assets)
    target_compile_definitions(unit_config PRIVATE
      KORVANE_ASSETS_EMBEDDED=1
      KORVANE_WEB_BUILD_DIR="${KORVANE_WEB_OUT}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL korvane_link_assets)
