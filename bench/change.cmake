# Change comparison benchmark: two reports of a million-file tree and its changed copy compared,
# next to diff of find listings and an rsync dry run of the same trees.
add_executable(change_bench ${CMAKE_CURRENT_LIST_DIR}/change_bench.cpp)
target_link_libraries(change_bench PRIVATE orx)
target_compile_definitions(change_bench PRIVATE ORV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
