# The capture engine: session set-up, the frame pipeline, device controls and
# stills, on the camera layer and the effect chain.
tonalix_library(NAME tonalix_capture
    SOURCES ${capture_sources}
    DEPS tonalix_camera tonalix_media tonalix_imaging tonalix_effects tonalix_app tonalix_foundation)
