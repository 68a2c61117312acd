# kvt_add_test_suite(NAME <exe> LIBS <libs...> LABELS <unit|device|http...>
#                    [GLOBS <patterns...>] [EXCLUDE <regex>] [COST <seconds>] [SHARDS <n>])
# Builds one test program from the matching files in the calling folder (default *_test.cpp)
# and registers it with CTest. Labels: `unit` for pure suites, `device` for suites that talk to
# the emulated tester on a pseudo-terminal, `http` for suites that use the loopback server; so
# `ctest -L unit` runs the fast ones alone.
#
# By default each program is one CTest entry that runs all its cases in one process (Qt and
# fixture start-up once, not once per case) and writes its case list to
# <build>/test-results/<exe>.xml. KVT_TEST_PER_CASE=ON registers every case on its own instead.
# COST, about how many seconds each of its entries runs under the sanitizers, makes a parallel
# ctest start the long ones first on a fresh build (which has no timings of its own yet), so the
# last one to finish is not a long one started last. SHARDS splits a long program's cases over n
# CTest entries (<exe>_0 ... <exe>_<n-1>, GoogleTest's sharding), which a parallel ctest runs side
# by side; the cases must not share anything across processes. Every program is also a
# dependency of the target `kvt_tests`, which builds what the tests run and nothing else.
function(kvt_add_test_suite)
    cmake_parse_arguments(ARG "" "NAME;EXCLUDE;COST;SHARDS" "LIBS;GLOBS;LABELS" ${ARGN})
    if(NOT ARG_LABELS)
        message(FATAL_ERROR "kvt_add_test_suite(${ARG_NAME}): LABELS is required")
    endif()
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
    if(NOT sources)
        message(FATAL_ERROR "kvt_add_test_suite(${ARG_NAME}): no sources match ${ARG_GLOBS}")
    endif()
    add_executable(${ARG_NAME} ${sources})
    # Test code mostly waits on the emulated tester: unoptimised it builds far faster and runs
    # about as fast. The code under test and the support libraries keep their own flags.
    target_compile_options(${ARG_NAME} PRIVATE -O0)
    set_property(GLOBAL APPEND PROPERTY KVT_TEST_PROGRAMS ${ARG_NAME})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} kvt_test_main GTest::gtest GTest::gmock Qt::Test)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/xdg-runtime)
    set(env "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime")
    if(KVT_TEST_PER_CASE)
        gtest_discover_tests(${ARG_NAME}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 60
            PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${env}")
    else()
        if(ARG_SHARDS)
            math(EXPR last "${ARG_SHARDS} - 1")
            set(entries)
            foreach(i RANGE ${last})
                add_test(NAME ${ARG_NAME}_${i}
                    COMMAND ${ARG_NAME} --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/${ARG_NAME}_${i}.xml
                    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
                set_tests_properties(${ARG_NAME}_${i} PROPERTIES ENVIRONMENT
                    "${env};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${i}")
                list(APPEND entries ${ARG_NAME}_${i})
            endforeach()
        else()
            add_test(NAME ${ARG_NAME}
                COMMAND ${ARG_NAME} --gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/${ARG_NAME}.xml
                WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
            set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${env}")
            set(entries ${ARG_NAME})
        endif()
        # A whole program under the sanitizers takes minutes, not the preset's per-case limit.
        set_tests_properties(${entries} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 1800)
        if(ARG_COST)
            set_tests_properties(${entries} PROPERTIES COST ${ARG_COST})
        endif()
    endif()
endfunction()
