# The live capture path end to end: test camera, effect chain, render in
# place, preview queue and main-thread hand-off.
add_executable(capture_pipeline "${CMAKE_CURRENT_LIST_DIR}/capture_pipeline.cpp")
target_link_libraries(capture_pipeline PRIVATE tonalix_capture)
target_compile_definitions(capture_pipeline PRIVATE TONALIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
