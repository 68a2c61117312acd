# kvt_add_test_suite(NAME <exe> LIBS <libs...>)
# Builds one test program from every *_test.cpp in the calling folder and registers its tests.
function(kvt_add_test_suite)
    cmake_parse_arguments(ARG "" "NAME" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/*_fixture.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*_fixture.h)
    add_executable(${ARG_NAME} ${sources})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} kvt_test_main GTest::gtest GTest::gmock Qt::Test)
    gtest_discover_tests(${ARG_NAME}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "unit" ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime")
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/xdg-runtime)
endfunction()
