# The capture engine's tests run against the built-in test camera.
tonalix_test(NAME tonalix_capture_tests
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/VideoProcessorTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/VideoProcessorControlsTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/VideoProcessorStillTest.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/VideoProcessorTestFixture.cpp
        ${CMAKE_SOURCE_DIR}/tests/platform/camera/CameraTestSupport.cpp
    DEPS tonalix_capture
    LABELS capture)
