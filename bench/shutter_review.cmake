# From the shutter to the review on screen: the test camera's still through
# the real app objects on an offscreen window.
add_executable(shutter_review "${CMAKE_CURRENT_LIST_DIR}/shutter_review.cpp")
target_link_libraries(shutter_review PRIVATE tonalix_app tonalix_screen)
target_compile_definitions(shutter_review PRIVATE TONALIX_BUNDLE_DIR="${TONALIX_BUNDLE_DIR}")
add_dependencies(shutter_review tonalix_resources)
