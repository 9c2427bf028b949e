# Live monitors: disk space, disk activity and system status, with their pure samplers.
target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/monitors/KLT_MonitorSamplers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/monitors/KLT_MonitorThread.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/monitors/KLT_PerfMonitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/monitors/KLT_DiskSpaceMonitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/monitors/KLT_DiskActivityMonitor.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/monitors/KLT_SystemStatusMonitor.cpp
)

orv_add_test(vrm_monitors_test THREADED SOURCES tests/monitors_test.cpp LIBS vrm)
