# Report file benchmark: a generated tree read into a report, saved and loaded, next to ncdu's
# extended export and import of the same tree.
add_executable(report_bench ${CMAKE_CURRENT_LIST_DIR}/report_bench.cpp)
target_link_libraries(report_bench PRIVATE vrm)
target_compile_definitions(report_bench PRIVATE ORV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
