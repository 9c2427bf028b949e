# The inputs of a file operation that another selected one covers: the same entry twice, one
# inside a selected directory.
target_sources(vrm PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/fileops/KLT_InputOverlap.cpp)

orv_add_test(vrm_fileops_overlap_test THREADED
    SOURCES tests/fileops_overlap_test.cpp tests/fileops_fixture.cpp
    LIBS vrm)
