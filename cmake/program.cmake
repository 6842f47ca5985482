# The korvane program: the core, the GTK/WebKitGTK layer and main.cpp.
if(KORVANE_GUI)
  pkg_check_modules(KORVANE_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 keybinder-3.0
                    ayatana-appindicator3-0.1)
  file(GLOB KORVANE_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/gtk/*.cpp)
  add_executable(korvane ${CMAKE_SOURCE_DIR}/src/main.cpp ${KORVANE_GTK_SOURCES})
  target_link_libraries(korvane PRIVATE korvane_core PkgConfig::KORVANE_GTK)
  # The child guard (platform/child_guard.hpp), a program of its own beside korvane: it waits the
  # program's whole life, so it links nothing but the run tree.
  add_executable(korvane-guard ${CMAKE_SOURCE_DIR}/src/guard_main.cpp)
  target_link_libraries(korvane-guard PRIVATE korvane_run_tree)
  add_dependencies(korvane korvane-guard)

  # The embedded web interface: a target `korvane_assets` (cmake/web.cmake) is linked into the
  # program once every cmake/*.cmake file has been read, whichever order they come in.
  function(korvane_link_assets)
    if(TARGET korvane_assets)
      target_link_libraries(korvane PRIVATE korvane_assets)
    endif()
  endfunction()
  cmake_language(DEFER CALL korvane_link_assets)

  # The resources the program reads from its own folder: the assistants' skill text and the
  # icon of the desktop extension package. Every icon is drawn from the one source picture.
  find_program(KORVANE_CONVERT convert REQUIRED)
  set(KORVANE_ICON_SOURCE ${CMAKE_SOURCE_DIR}/resources/icon.png)
  set(KORVANE_ICON_SIZES 32 128 256)
  set(KORVANE_RESOURCE_OUTPUTS ${CMAKE_BINARY_DIR}/skill/SKILL.md ${CMAKE_BINARY_DIR}/icon-128.png)
  set(KORVANE_ICON_COMMANDS)
  foreach(size IN LISTS KORVANE_ICON_SIZES)
    list(APPEND KORVANE_RESOURCE_OUTPUTS ${CMAKE_BINARY_DIR}/icons/${size}x${size}.png)
    list(APPEND KORVANE_ICON_COMMANDS COMMAND ${KORVANE_CONVERT} ${KORVANE_ICON_SOURCE} -resize
         ${size}x${size} -strip -define png:exclude-chunks=date,time
         ${CMAKE_BINARY_DIR}/icons/${size}x${size}.png)
  endforeach()
  add_custom_command(OUTPUT ${KORVANE_RESOURCE_OUTPUTS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/skill ${CMAKE_BINARY_DIR}/icons
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/resources/skill/SKILL.md
            ${CMAKE_BINARY_DIR}/skill/SKILL.md
    ${KORVANE_ICON_COMMANDS}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/icons/128x128.png
            ${CMAKE_BINARY_DIR}/icon-128.png
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/skill/SKILL.md ${KORVANE_ICON_SOURCE})
  add_custom_target(korvane_resources ALL DEPENDS ${KORVANE_RESOURCE_OUTPUTS})
endif()
