# Scan engine benchmark: bench/scan-compare.sh runs it side by side with other disk-usage tools.
add_executable(scan_bench ${CMAKE_CURRENT_LIST_DIR}/scan_bench.cpp)
target_link_libraries(scan_bench PRIVATE vrm)
