# Results window benchmark: first paint, the GUI thread's longest stall per step and the memory
# the window adds over the report's tree, on the trees of make-tree (a GUI tree only).
if(TARGET orvmain_window)
    add_executable(results_window_bench ${CMAKE_CURRENT_LIST_DIR}/results_window_bench.cpp)
    target_link_libraries(results_window_bench PRIVATE orvmain_window)
    target_compile_definitions(results_window_bench PRIVATE ORV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
