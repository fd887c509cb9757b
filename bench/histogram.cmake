# The live histogram's cost for one 1080p frame on one core.
add_executable(histogram "${CMAKE_CURRENT_LIST_DIR}/histogram.cpp")
target_link_libraries(histogram PRIVATE tonalix_effects tonalix_media)
