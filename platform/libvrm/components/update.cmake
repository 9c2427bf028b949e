# Product-update records: the check finds and downloads nothing.
target_sources(vrm PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/update/VRM_Update.cpp)

orv_add_test(vrm_update_test THREADED
    SOURCES tests/update_test.cpp
    LIBS vrm)
