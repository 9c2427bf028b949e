# Report view and worker benchmark: a view's users analysis over 1,000 stored reports against
# full loads, and the worker's text summary against loading the same reports.
add_executable(views_bench ${CMAKE_CURRENT_LIST_DIR}/views_bench.cpp)
target_link_libraries(views_bench PRIVATE orx)
target_compile_definitions(views_bench PRIVATE ORV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
