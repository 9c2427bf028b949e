# Containers, synchronisation, text helpers, time and the report function.
target_sources(kbase PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/containers/KLT_CompareItems.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/base/KLT_Report.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/sync/KLT_Sync.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/base/KLT_Time.cpp
)

orv_add_test(kbase_containers_test
    SOURCES tests/list_test.cpp tests/queue_test.cpp tests/hashtable_test.cpp tests/text_test.cpp
    LIBS kbase)
orv_add_test(kbase_sync_test THREADED
    SOURCES tests/sync_test.cpp tests/queue_threads_test.cpp tests/report_test.cpp
    LIBS kbase)
