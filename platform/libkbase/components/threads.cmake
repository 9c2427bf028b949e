# Thread objects and progress objects.
target_sources(kbase PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/sync/KLT_ProgressObj.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/sync/KLT_ThreadObj.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/sync/KLT_TestGate.cpp
)

orv_add_test(kbase_threadobj_test THREADED
    SOURCES tests/threadobj_test.cpp
    LIBS kbase)
