# Opening the photo picker on a library of 300 photos of 12 MP: time to the
# first screen of thumbnails and to all of them cached.
add_executable(picker_open "${CMAKE_CURRENT_LIST_DIR}/picker_open.cpp")
target_link_libraries(picker_open PRIVATE tonalix_ui tonalix_photos)
target_include_directories(picker_open PRIVATE "${CMAKE_SOURCE_DIR}")
