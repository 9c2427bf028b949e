# orv_add_test(<name> SOURCES <files...> LIBS <targets...> [THREADED])
# A GoogleTest program run by CTest. Every test carries the label "lib"; THREADED tests also
# carry "threaded", the set that the ThreadSanitizer tree runs.
enable_testing()
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

function(orv_add_test name)
    cmake_parse_arguments(ARG "THREADED" "" "SOURCES;LIBS" ${ARGN})
    if(ORV_SANITIZE STREQUAL "fuzz")
        # The fuzz tree defines the target (fragments may set its properties) but builds and runs
        # only the fuzz targets.
        add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
        target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    add_test(NAME ${name} COMMAND ${name})
    set(labels lib)
    if(ARG_THREADED)
        list(APPEND labels threaded)
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 600)
endfunction()

# orv_add_fuzz_target(<name> SOURCES <files...> LIBS <targets...> CORPUS <dir>)
# A libFuzzer program (LLVMFuzzerTestOneInput). Built only in the fuzz tree (ORV_SANITIZE=fuzz,
# clang), where CTest runs it for ORV_FUZZ_SECONDS over a copy of the seed corpus; label "fuzz".
set(ORV_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs under make test")
function(orv_add_fuzz_target name)
    cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    if(NOT ORV_SANITIZE STREQUAL "fuzz")
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    add_test(NAME ${name}
        COMMAND ${CMAKE_COMMAND} -E env ${CMAKE_SOURCE_DIR}/cmake/run-fuzz.sh
                $<TARGET_FILE:${name}> ${ARG_CORPUS} ${work} ${ORV_FUZZ_SECONDS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
