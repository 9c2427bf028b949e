# Large memory in huge pages.
target_sources(kbase PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/base/KLT_LargeMemory.cpp)
