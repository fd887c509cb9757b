# Quitting the real binary under a virtual X server: SIGTERM, the window's
# close request and Ctrl+Q, driven by the end-to-end tests' own helpers.
pkg_check_modules(quit_x11 REQUIRED IMPORTED_TARGET x11 xtst)
add_executable(quit
    "${CMAKE_CURRENT_LIST_DIR}/quit.cpp"
    "${CMAKE_SOURCE_DIR}/tests/e2e/ChildProcess.cpp"
    "${CMAKE_SOURCE_DIR}/tests/e2e/VirtualDisplay.cpp"
    "${CMAKE_SOURCE_DIR}/tests/e2e/XDriver.cpp")
target_include_directories(quit PRIVATE "${CMAKE_SOURCE_DIR}")
target_link_libraries(quit PRIVATE tonalix_settings tonalix_graphics PkgConfig::quit_x11)
target_compile_definitions(quit PRIVATE
    TONALIX_BUNDLE_DIR="${TONALIX_BUNDLE_DIR}"
    TONALIX_BINARY="$<TARGET_FILE:tonalix>")
add_dependencies(quit tonalix tonalix_resources)
