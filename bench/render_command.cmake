# `tonalix render` as a user runs it: one 12 MP photo through all five steps
# and through none, beside other tools' colour matrix on the same file when
# they are installed, and a folder of photos one at a time against in parallel.
add_executable(render_command "${CMAKE_CURRENT_LIST_DIR}/render_command.cpp")
target_link_libraries(render_command PRIVATE tonalix_settings tonalix_photos tonalix_imagecodec tonalix_graphics tonalix_foundation)
target_compile_definitions(render_command PRIVATE
    TONALIX_BUNDLE_DIR="${TONALIX_BUNDLE_DIR}"
    TONALIX_BINARY="$<TARGET_FILE:tonalix>")
add_dependencies(render_command tonalix tonalix_resources)
