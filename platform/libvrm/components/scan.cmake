# Scan engine: the parallel walker and the engine objects built on it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)

target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/scan/KLT_ScanWalker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/scan/KLT_ScanTreeSink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/scan/KLT_FileTask.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/scan/KLT_ExcludeDirs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/scan/KLT_FileScanner.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/scan/KLT_SizeScanSink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/scan/KLT_SizeManager.cpp
)
target_link_libraries(vrm PRIVATE PkgConfig::PCRE2)

orv_add_test(vrm_scan_walker_test THREADED
    SOURCES tests/scan_walker_test.cpp tests/scan_fixture.cpp tests/fileops_fixture.cpp
    LIBS vrm)
orv_add_test(vrm_scan_tree_test THREADED
    SOURCES tests/scan_tree_test.cpp tests/tree_prune_test.cpp tests/scan_fixture.cpp
    LIBS vrm)
orv_add_test(vrm_scan_scanner_test THREADED
    SOURCES tests/scan_scanner_test.cpp tests/scan_fixture.cpp
    LIBS vrm)
orv_add_test(vrm_scan_manager_test THREADED
    SOURCES tests/scan_manager_test.cpp tests/scan_fixture.cpp
    LIBS vrm)
# The walker and the file-operation engines where system calls are refused.
orv_add_test(vrm_refused_calls_test THREADED
    SOURCES tests/refused_calls_test.cpp tests/test_child.cpp tests/scan_fixture.cpp tests/fileops_fixture.cpp
    LIBS vrm)
