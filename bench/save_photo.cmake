# Saving a photo at full size: the main thread's share and the time from the
# Save touch to the file in the album, for a camera still and a 12 MP picture.
add_executable(save_photo "${CMAKE_CURRENT_LIST_DIR}/save_photo.cpp")
target_link_libraries(save_photo PRIVATE tonalix_app tonalix_screen tonalix_photos)
target_compile_definitions(save_photo PRIVATE TONALIX_BUNDLE_DIR="${TONALIX_BUNDLE_DIR}")
add_dependencies(save_photo tonalix_resources)
