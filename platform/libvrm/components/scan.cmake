# Scan engine: the parallel walker and the engine objects built on it.
target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/scan/KLT_ScanWalker.cpp
)

orv_add_test(vrm_scan_walker_test THREADED
    SOURCES tests/scan_walker_test.cpp tests/scan_fixture.cpp
    LIBS vrm)
