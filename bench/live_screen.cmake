# The live screen end to end: test camera, effects, hand-off, viewfinder draw
# and composite, with the real app objects on an offscreen window.
add_executable(live_screen "${CMAKE_CURRENT_LIST_DIR}/live_screen.cpp")
target_link_libraries(live_screen PRIVATE tonalix_app tonalix_screen)
target_compile_definitions(live_screen PRIVATE TONALIX_BUNDLE_DIR="${TONALIX_BUNDLE_DIR}")
add_dependencies(live_screen tonalix_resources)
