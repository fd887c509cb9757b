# `make deb`: a Debian package of what `cmake --install` lays out, under
# /usr, made by CPack. The shared libraries the binary links come from
# dpkg-shlibdeps; what it loads at run time by name (GStreamer's elements,
# the GL driver, a font) is listed by hand.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tonalix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "camera with live colour effects")
# CPack puts the summary first; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tonalix is a camera whose viewfinder shows every effect live: colour
temperature and tint, vignette, a five-point tone curve, saturation,
contrast, brightness and colour looks. Each photo is reviewed before it is
kept and saved at full size through the same effects, with its
orientation, exposure and location in the metadata. The same effects apply
to picture files from the command line.")
set(CPACK_PACKAGE_CONTACT "The Tonalix developers <tonalix@users.noreply.github.com>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tonalix.github.io/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, libgl1-mesa-dri, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-pipewire")
# Files in /usr/share/doc that Debian asks of every package.
install(FILES "${CMAKE_SOURCE_DIR}/resources/debian/copyright" DESTINATION share/doc/tonalix)
set(changelog "${CMAKE_BINARY_DIR}/changelog.gz")
add_custom_command(OUTPUT "${changelog}"
    COMMAND gzip -9nc "${CMAKE_SOURCE_DIR}/resources/debian/changelog" > "${changelog}"
    DEPENDS "${CMAKE_SOURCE_DIR}/resources/debian/changelog"
    VERBATIM)
add_custom_target(tonalix_changelog ALL DEPENDS "${changelog}")
install(FILES "${changelog}" DESTINATION share/doc/tonalix)
include(CPack)
