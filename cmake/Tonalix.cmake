# Sets `out` to the sources (relative to the current folder) that exist: a
# folder whose files are still being written keeps configuring.
function(tonalix_existing_sources out)
    set(existing)
    foreach(source IN LISTS ARGN)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE absolute)
        if(EXISTS "${absolute}")
            list(APPEND existing "${absolute}")
        endif()
    endforeach()
    set(${out} "${existing}" PARENT_SCOPE)
endfunction()

# tonalix_library(NAME <target> [SOURCES ...] [DEPS ...] [PKG ...])
# A static library of one folder. Without SOURCES it takes every *.cpp of the
# folder, so adding a class means adding its files. PKG names pkg-config
# modules; DEPS are other targets.
function(tonalix_library)
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;PKG" ${ARGN})
    if(NOT ARG_SOURCES)
        file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    endif()
    # A library whose sources are still being written (headers first) stays
    # header-only instead of breaking everyone's configure.
    tonalix_existing_sources(existing ${ARG_SOURCES})
    if(existing)
        add_library(${ARG_NAME} STATIC ${existing})
        set(scope PUBLIC)
    else()
        add_library(${ARG_NAME} INTERFACE)
        set(scope INTERFACE)
    endif()
    target_include_directories(${ARG_NAME} ${scope} "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${ARG_NAME} ${scope} Threads::Threads ${ARG_DEPS})
    foreach(pkg IN LISTS ARG_PKG)
        string(MAKE_C_IDENTIFIER "${pkg}" pkgvar)
        if(NOT TARGET PkgConfig::${pkgvar})
            pkg_check_modules(${pkgvar} REQUIRED IMPORTED_TARGET GLOBAL ${pkg})
        endif()
        target_link_libraries(${ARG_NAME} ${scope} PkgConfig::${pkgvar})
    endforeach()
endfunction()

# tonalix_test(NAME <target> [SOURCES ...] [DEPS ...] [LABELS ...])
# A GoogleTest executable; each test case becomes one ctest test. Without
# SOURCES it takes every *Test.cpp of the folder.
function(tonalix_test)
    cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS;LABELS" ${ARGN})
    if(NOT ARG_SOURCES)
        file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
    endif()
    tonalix_existing_sources(existing ${ARG_SOURCES})
    if(NOT existing)
        message(STATUS "${ARG_NAME}: no test sources yet")
        return()
    endif()
    add_executable(${ARG_NAME} ${existing})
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
