# The status texts the file-operation engines end a run with.
orv_add_test(vrm_fileops_status_test THREADED
    SOURCES tests/fileops_status_test.cpp tests/fileops_fixture.cpp
    LIBS vrm)
