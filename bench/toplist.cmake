# Top-list benchmark: top files and directories of a synthetic 1,000,000-file report beside one
# walk summing the file sizes.
add_executable(toplist_bench ${CMAKE_CURRENT_LIST_DIR}/toplist_bench.cpp)
target_link_libraries(toplist_bench PRIVATE orx)
