# The effect chain against memcpy on live-sized frames and a full still.
add_executable(effect_chain "${CMAKE_CURRENT_LIST_DIR}/effect_chain.cpp")
target_link_libraries(effect_chain PRIVATE tonalix_effects tonalix_imaging tonalix_settings)
target_compile_definitions(effect_chain PRIVATE TONALIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
