# A stop and a pause in every phase of a file operation's run.
orv_add_test(vrm_fileops_stop_test THREADED
    SOURCES tests/fileops_stop_test.cpp tests/fileops_fixture.cpp
    LIBS vrm)
