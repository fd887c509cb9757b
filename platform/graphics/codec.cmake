# Image file codecs: JPEG through TurboJPEG, PNG through libpng, Exif
# metadata through exiv2.
tonalix_library(NAME tonalix_imagecodec
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/ImageCodec.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/ImageMetadata.cpp
    DEPS tonalix_foundation
    PKG libturbojpeg libpng exiv2)
