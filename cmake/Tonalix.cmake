# Every target lists its sources: a file that is listed and missing stops the
# configure, and a file that is present and not listed is not built.
function(tonalix_check_sources target)
    foreach(source IN LISTS ARGN)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE absolute)
        if(NOT EXISTS "${absolute}")
            message(FATAL_ERROR "${target}: source ${source} does not exist")
        endif()
    endforeach()
endfunction()

# tonalix_library(NAME <target> SOURCES ... [DEPS ...] [PKG ...])
# A static library of one folder. PKG names pkg-config modules; DEPS are
# other targets.
function(tonalix_library)
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;PKG" ${ARGN})
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "${ARG_NAME}: no SOURCES")
    endif()
    tonalix_check_sources(${ARG_NAME} ${ARG_SOURCES})
    add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
    target_include_directories(${ARG_NAME} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${ARG_NAME} PUBLIC Threads::Threads ${ARG_DEPS})
    foreach(pkg IN LISTS ARG_PKG)
        string(MAKE_C_IDENTIFIER "${pkg}" pkgvar)
        if(NOT TARGET PkgConfig::${pkgvar})
            pkg_check_modules(${pkgvar} REQUIRED IMPORTED_TARGET GLOBAL ${pkg})
        endif()
        target_link_libraries(${ARG_NAME} PUBLIC PkgConfig::${pkgvar})
    endforeach()
endfunction()

# tonalix_test(NAME <target> SOURCES ... [DEPS ...] [LABELS ...])
# A GoogleTest executable; each test case becomes one ctest test.
function(tonalix_test)
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;LABELS" ${ARGN})
    if(NOT ARG_SOURCES)
        message(FATAL_ERROR "${ARG_NAME}: no SOURCES")
    endif()
    tonalix_check_sources(${ARG_NAME} ${ARG_SOURCES})
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} tonalix_testmain GTest::gtest GTest::gmock)
    target_include_directories(${ARG_NAME} PRIVATE "${CMAKE_SOURCE_DIR}")
    target_compile_definitions(${ARG_NAME} PRIVATE
        TONALIX_BUNDLE_DIR="${TONALIX_BUNDLE_DIR}"
        TONALIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        TONALIX_TESTDATA_DIR="${TONALIX_TESTDATA_DIR}")
    gtest_discover_tests(${ARG_NAME}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
