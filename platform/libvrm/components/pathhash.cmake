# Two-way map between paths and path ids.
target_sources(vrm PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/process/VRM_PathHash.cpp)

orv_add_test(vrm_pathhash_test
    SOURCES tests/pathhash_test.cpp
    LIBS vrm)
