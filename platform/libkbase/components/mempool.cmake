# Memory pools of 32 KB pages.
target_sources(kbase PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/base/KLT_MemPool.cpp)

orv_add_test(kbase_mempool_test
    SOURCES tests/mempool_test.cpp
    LIBS kbase)
