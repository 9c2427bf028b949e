# Main window benchmark: the GUI thread's longest stall and the memory the window adds while it
# scans, ends and shows a large flat directory (a GUI tree only).
if(TARGET orvmain_window)
    add_executable(gui_bench ${CMAKE_CURRENT_LIST_DIR}/gui_bench.cpp)
    target_link_libraries(gui_bench PRIVATE orvmain_window)
endif()
