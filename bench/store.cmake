# Report store benchmark: batched stores, lists and a batch delete of many small reports, and
# the worker's export of 200 reports against single exports.
add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp)
target_link_libraries(store_bench PRIVATE orx)
