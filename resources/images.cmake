# The app's PNG images, made at build time so no binary is edited by hand.
# Every images/NAME.svg becomes NAME.png (1x) and NAME@2x.png (2x) in the
# bundle; the look buttons MatrixN and MatrixNOff are thumbnails rendered
# through the effect engine by tonalix_lookthumbs. images/images.list names
# every image the app loads, with its size; the resources test checks the
# bundle against it.

find_program(TONALIX_RSVG_CONVERT rsvg-convert REQUIRED)

file(GLOB TONALIX_IMAGE_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/images/*.svg")
set(image_outputs)
foreach(svg IN LISTS TONALIX_IMAGE_SOURCES)
    get_filename_component(name "${svg}" NAME_WE)
    set(out1 "${TONALIX_BUNDLE_DIR}/${name}.png")
    set(out2 "${TONALIX_BUNDLE_DIR}/${name}@2x.png")
    add_custom_command(OUTPUT "${out1}" "${out2}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${TONALIX_BUNDLE_DIR}"
        COMMAND "${TONALIX_RSVG_CONVERT}" --zoom 1 --output "${out1}" "${svg}"
        COMMAND "${TONALIX_RSVG_CONVERT}" --zoom 2 --output "${out2}" "${svg}"
        DEPENDS "${svg}"
        COMMENT "Rendering image ${name}"
        VERBATIM)
    list(APPEND image_outputs "${out1}" "${out2}")
endforeach()

# The look buttons are thumbnails rendered through the effect engine.
pkg_check_modules(lookthumbs_cairo REQUIRED IMPORTED_TARGET cairo)
add_executable(tonalix_lookthumbs "${CMAKE_SOURCE_DIR}/tools/lookthumbs/LookThumbs.cpp")
target_link_libraries(tonalix_lookthumbs PRIVATE tonalix_effects PkgConfig::lookthumbs_cairo)
set_target_properties(tonalix_lookthumbs PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools")
set(look_outputs)
foreach(look RANGE 7)
    foreach(form "" "Off")
        list(APPEND look_outputs
            "${TONALIX_BUNDLE_DIR}/Matrix${look}${form}.png"
            "${TONALIX_BUNDLE_DIR}/Matrix${look}${form}@2x.png")
    endforeach()
endforeach()
add_custom_command(OUTPUT ${look_outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${TONALIX_BUNDLE_DIR}"
    COMMAND tonalix_lookthumbs "${TONALIX_BUNDLE_DIR}"
    DEPENDS tonalix_lookthumbs
    COMMENT "Rendering the look buttons through the effect engine"
    VERBATIM)
list(APPEND image_outputs ${look_outputs})

add_custom_target(tonalix_images DEPENDS ${image_outputs})
add_dependencies(tonalix_resources tonalix_images)
