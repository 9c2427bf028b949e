# Pool of variable-length buffers with reuse by size class.
target_sources(kbase PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/base/KLT_MemPool2.cpp)

orv_add_test(kbase_mempool2_test
    SOURCES tests/mempool2_test.cpp
    LIBS kbase)
