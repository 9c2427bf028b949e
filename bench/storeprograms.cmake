# Report store benchmark for one program and for several at once: daily stores and a list of
# 1,000 reports in the file store, and the embedded catalogue's stores (bench/store-programs-compare.sh
# sets them against an earlier build).
add_executable(storeprograms_bench ${CMAKE_CURRENT_LIST_DIR}/storeprograms_bench.cpp)
target_link_libraries(storeprograms_bench PRIVATE orx)
