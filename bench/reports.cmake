# Report-list benchmark: the report browser on many stored reports under offscreen Qt (the
# longest stall of the GUI thread per step), and the worker's batch delete and import against
# one index write plus the same file work.
if(TARGET orvmain_window)
    add_executable(reports_bench ${CMAKE_CURRENT_LIST_DIR}/reports_bench.cpp)
    target_link_libraries(reports_bench PRIVATE orvmain_window)
    # The configuration codec's save hook counts the index writes.
    target_include_directories(reports_bench PRIVATE ${PROJECT_SOURCE_DIR}/platform/libkbase/src/config)
endif()
