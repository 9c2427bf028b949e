# Path map: adding and looking up millions of paths.
add_executable(pathhash_bench ${CMAKE_CURRENT_LIST_DIR}/pathhash_bench.cpp)
target_link_libraries(pathhash_bench PRIVATE vrm)
