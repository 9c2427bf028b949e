# Summary report benchmark: the seven summary writers over 100 stored reports of a make-tree
# tree against loading and classifying them, and 500 small reports against 50.
add_executable(summary_bench ${CMAKE_CURRENT_LIST_DIR}/summary_bench.cpp)
target_link_libraries(summary_bench PRIVATE orx)
target_compile_definitions(summary_bench PRIVATE ORV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
