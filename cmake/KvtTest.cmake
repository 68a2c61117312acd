# kvt_add_test_suite(NAME <exe> LIBS <libs...> [GLOBS <patterns...>] [EXCLUDE <regex>])
# Builds one test program from the matching files in the calling folder (default *_test.cpp)
# and registers its tests with CTest.
function(kvt_add_test_suite)
    cmake_parse_arguments(ARG "" "NAME;EXCLUDE" "LIBS;GLOBS" ${ARGN})
    if(NOT ARG_GLOBS)
        set(ARG_GLOBS "*_test.cpp")
    endif()
    set(patterns)
    foreach(g IN LISTS ARG_GLOBS)
        list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${g})
    endforeach()
    file(GLOB sources CONFIGURE_DEPENDS ${patterns})
    if(ARG_EXCLUDE)
        list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
    endif()
    add_executable(${ARG_NAME} ${sources})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} kvt_test_main GTest::gtest GTest::gmock Qt::Test)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/xdg-runtime)
    gtest_discover_tests(${ARG_NAME}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "unit" ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime")
endfunction()
