# Analyses benchmark: the rule filter, file finder searches beside find, and a batch category
# export on the report of the report benchmark's tree.
add_executable(analyses_bench ${CMAKE_CURRENT_LIST_DIR}/analyses_bench.cpp)
target_link_libraries(analyses_bench PRIVATE orx)
target_compile_definitions(analyses_bench PRIVATE ORV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
