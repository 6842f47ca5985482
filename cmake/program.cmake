# The korvane program: the core plus main.cpp.
add_executable(korvane ${CMAKE_SOURCE_DIR}/src/main.cpp)
target_link_libraries(korvane PRIVATE korvane_core)
