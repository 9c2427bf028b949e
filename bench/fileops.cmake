# File-operation engines: bench/fileops-compare.sh runs them next to cp, sha256sum, zip and rm.
add_executable(fileops_bench ${CMAKE_CURRENT_LIST_DIR}/fileops_bench.cpp)
target_link_libraries(fileops_bench PRIVATE vrm)
