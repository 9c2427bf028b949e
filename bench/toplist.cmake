# Top-list benchmark: top files and directories of a synthetic or a make-tree 1,000,000-file
# report beside one walk summing the file sizes; with --store the lists over 100 stored reports
# and the consolidated report with the fourteen default modes.
add_executable(toplist_bench ${CMAKE_CURRENT_LIST_DIR}/toplist_bench.cpp)
target_link_libraries(toplist_bench PRIVATE orx)
target_compile_definitions(toplist_bench PRIVATE ORV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
