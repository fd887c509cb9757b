# 2-D drawing on Cairo and Pango: bitmap contexts, paths, text, fonts and
# bundle images.
tonalix_library(NAME tonalix_graphics
    SOURCES
        ${CMAKE_CURRENT_SOURCE_DIR}/DrawingContext.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/Font.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/ImageLoading.cpp
    DEPS tonalix_foundation
    PKG cairo pangocairo pangoft2 fontconfig)
