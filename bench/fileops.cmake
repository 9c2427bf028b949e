# File-operation engines: bench/fileops-compare.sh runs them next to cp, sha256sum, zip and rm.
# Linked from the platform libraries' archives as scan_bench is, so that a run loads only what
# the engines use: the program loads its libraries once, not once per operation.
add_executable(fileops_bench ${CMAKE_CURRENT_LIST_DIR}/fileops_bench.cpp)
target_link_libraries(fileops_bench PRIVATE vrm_archive)
target_link_options(fileops_bench PRIVATE -Wl,--as-needed)
