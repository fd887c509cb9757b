# The device orientation measured from the accelerometer; it needs nothing
# of the camera.
tonalix_library(NAME tonalix_motion
    SOURCES "${CMAKE_CURRENT_SOURCE_DIR}/MotionOrientation.cpp"
    DEPS tonalix_sensors tonalix_foundation)
