tonalix_test(NAME motion_orientation_tests
    SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/MotionOrientationTest.cpp"
    DEPS tonalix_motion)
