# The decoder's limits on hostile JPEGs and the load of a very large
# settings file, timed.
add_executable(file_limits "${CMAKE_CURRENT_LIST_DIR}/file_limits.cpp")
target_include_directories(file_limits PRIVATE "${CMAKE_SOURCE_DIR}")
target_link_libraries(file_limits PRIVATE tonalix_settings tonalix_imagecodec tonalix_foundation)
