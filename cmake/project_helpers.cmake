# add_project_test(NAME SOURCES... [LIBS libs...] [LABELS label])
# One GoogleTest program; each of its cases becomes a CTest test of its own, and a case
# that calls GTEST_SKIP is reported by CTest as skipped, never as passed. LABELS gives every
# case a label; the test command picks some stages' tests by label:
#   tsan  the tests that run again under ThreadSanitizer (threads sharing state).
# In a cross build CTest runs the program, and discovers its cases, under the emulator.
function(add_project_test name)
    if(NOT BUILD_TESTING)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} testsupport GTest::gtest_main)
    set(properties TIMEOUT 300)
    if(ARG_LABELS)
        # gtest_discover_tests passes its properties on as a flat list, so one label only.
        list(LENGTH ARG_LABELS count)
        if(count GREATER 1)
            message(FATAL_ERROR "add_project_test(${name}): one label only")
        endif()
        list(APPEND properties LABELS ${ARG_LABELS})
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES ${properties})
endfunction()

# add_project_fuzzer(NAME SOURCES... [LIBS libs...])
# A libFuzzer target, built only with -DBUILD_FUZZERS=ON and clang. Its seed corpus lives
# in the folder's fuzz/NAME/ directory (a few small files; the build stops without it).
# Any name will do: each target is listed in the build tree's fuzzers/NAME.txt (its program
# on the first line, its seed corpus on the second), which scripts/fuzz.sh runs.
set(PROJECT_FUZZER_LIST_DIR ${CMAKE_BINARY_DIR}/fuzzers)
file(REMOVE_RECURSE ${PROJECT_FUZZER_LIST_DIR})
function(add_project_fuzzer name)
    if(NOT BUILD_FUZZERS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${name})
    file(GLOB seeds ${corpus}/*)
    if(NOT seeds)
        message(FATAL_ERROR "fuzz target ${name}: no seed corpus in ${corpus}/")
    endif()
    add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    file(GENERATE OUTPUT ${PROJECT_FUZZER_LIST_DIR}/${name}.txt
         CONTENT "$<TARGET_FILE:${name}>\n${corpus}\n")
endfunction()
