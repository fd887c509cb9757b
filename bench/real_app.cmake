# What a user waits for, timed on the real binary under a virtual X server:
# start-up to the first camera picture, and the shutter to a review that
# stands still. They drive the app with the end-to-end tests' own helpers.
pkg_check_modules(bench_x11 REQUIRED IMPORTED_TARGET x11 xtst)
set(real_app_support
    "${CMAKE_SOURCE_DIR}/tests/e2e/ChildProcess.cpp"
    "${CMAKE_SOURCE_DIR}/tests/e2e/VirtualDisplay.cpp"
    "${CMAKE_SOURCE_DIR}/tests/e2e/XDriver.cpp")
foreach(name IN ITEMS startup shutter_felt)
    add_executable(${name} "${CMAKE_CURRENT_LIST_DIR}/${name}.cpp" ${real_app_support})
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} PRIVATE tonalix_settings tonalix_graphics tonalix_foundation PkgConfig::bench_x11)
    target_compile_definitions(${name} PRIVATE
        TONALIX_BUNDLE_DIR="${TONALIX_BUNDLE_DIR}"
        TONALIX_BINARY="$<TARGET_FILE:tonalix>")
    add_dependencies(${name} tonalix tonalix_resources)
endforeach()
