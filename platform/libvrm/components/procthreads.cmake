# The largest scanning thread count of a profile: the machine's hardware threads.
target_sources(vrm PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/records/VRM_ProcThreads.cpp)
