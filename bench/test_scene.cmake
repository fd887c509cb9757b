# The built-in test camera's drawing cost per frame.
add_executable(test_scene "${CMAKE_CURRENT_LIST_DIR}/test_scene.cpp")
target_include_directories(test_scene PRIVATE "${CMAKE_SOURCE_DIR}")
target_link_libraries(test_scene PRIVATE tonalix_settings tonalix_camera)
