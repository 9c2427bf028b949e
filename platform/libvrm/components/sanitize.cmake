# Cases that the ThreadSanitizer tree runs for faults its GUI runs found.
orv_add_test(vrm_scan_status_test THREADED
    SOURCES tests/scan_status_test.cpp tests/scan_fixture.cpp
    LIBS vrm)
