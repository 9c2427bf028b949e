# Scan engine: the parallel walker and the engine objects built on it.
target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/scan/KLT_ScanWalker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/scan/KLT_ScanTreeSink.cpp
)

orv_add_test(vrm_scan_walker_test THREADED
    SOURCES tests/scan_walker_test.cpp tests/scan_fixture.cpp
    LIBS vrm)
orv_add_test(vrm_scan_tree_test THREADED
    SOURCES tests/scan_tree_test.cpp tests/scan_fixture.cpp
    LIBS vrm)
