# add_project_test(NAME SOURCES... [LIBS libs...])
# One GoogleTest program; each of its cases becomes a CTest test of its own, and a case
# that calls GTEST_SKIP is reported by CTest as skipped, never as passed.
function(add_project_test name)
    if(NOT BUILD_TESTING)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} testsupport GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
endfunction()

# add_project_fuzzer(NAME SOURCES... [LIBS libs...])
# A libFuzzer target, built only with -DBUILD_FUZZERS=ON and clang. Its seed corpus lives
# in the folder's fuzz/NAME/ directory.
function(add_project_fuzzer name)
    if(NOT BUILD_FUZZERS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
