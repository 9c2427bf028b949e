# Network enumeration: hosts and shares of mounted and configured network file systems.
target_sources(vrm PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/network/KLT_NetEnumManager.cpp)

orv_add_test(vrm_netenum_test THREADED SOURCES tests/netenum_test.cpp LIBS vrm)
