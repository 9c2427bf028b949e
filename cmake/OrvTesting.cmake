# orv_add_test(<name> SOURCES <files...> LIBS <targets...> [THREADED])
# A GoogleTest program run by CTest. Every test carries the label "lib"; THREADED tests also
# carry "threaded", the set that the ThreadSanitizer tree runs.
enable_testing()
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

function(orv_add_test name)
    cmake_parse_arguments(ARG "THREADED" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
    add_test(NAME ${name} COMMAND ${name})
    set(labels lib)
    if(ARG_THREADED)
        list(APPEND labels threaded)
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 600)
endfunction()
