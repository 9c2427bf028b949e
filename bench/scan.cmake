# Scan engine benchmark: bench/scan-compare.sh runs it side by side with other disk-usage tools.
# It links the platform libraries' objects from archives, so that it loads only what the scan
# uses: loading the shared libraries (and their TLS, mail, database and document libraries)
# took about ten times as long as the whole run of `du` on an empty directory.
add_executable(scan_bench ${CMAKE_CURRENT_LIST_DIR}/scan_bench.cpp)
target_link_libraries(scan_bench PRIVATE vrm_archive)
target_link_options(scan_bench PRIVATE -Wl,--as-needed)
