# Main window benchmark: the GUI thread's longest stall and the memory the window adds while it
# scans, ends and shows a large flat directory (a GUI tree only).
if(TARGET orvmain_window)
    add_executable(gui_bench ${CMAKE_CURRENT_LIST_DIR}/gui_bench.cpp)
    target_link_libraries(gui_bench PRIVATE orvmain_window)
    set_target_properties(gui_bench PROPERTIES ENABLE_EXPORTS ON) # names in --trace-stalls stacks
endif()

# The X11 ping probe (the GUI thread's stall as the X server sees it), for bench/gui-compare.sh.
find_path(ORV_XCB_INCLUDE_DIR xcb/xcb.h)
find_library(ORV_XCB_LIBRARY xcb)
if(ORV_XCB_INCLUDE_DIR AND ORV_XCB_LIBRARY)
    add_executable(x11_ping_probe ${CMAKE_CURRENT_LIST_DIR}/x11_ping_probe.cpp)
    target_include_directories(x11_ping_probe PRIVATE ${ORV_XCB_INCLUDE_DIR})
    target_link_libraries(x11_ping_probe PRIVATE ${ORV_XCB_LIBRARY})
endif()

# gui-compare.sh judges fixed figures once with every goal met and once with each forced to miss.
add_test(NAME gui_compare_self_test COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/gui-compare.sh --self-test)
set_tests_properties(gui_compare_self_test PROPERTIES LABELS "bench" TIMEOUT 600)
