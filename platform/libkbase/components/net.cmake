# Network transport of the command protocol: TLS 1.3 connections, frames, file transfers and the
# command-server base.
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)

target_sources(kbase PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/net/KLT_NetAdmission.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/net/KLT_NetFrame.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/net/KLT_NetLink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/net/KLT_NetMemoryBudget.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/net/KLT_NetTransport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/net/KLT_VirtualCmdServer.cpp
)
target_link_libraries(kbase PRIVATE OpenSSL::SSL OpenSSL::Crypto PkgConfig::XXHASH)

orv_add_test(kbase_net_test
    SOURCES tests/net_test.cpp
    LIBS kbase OpenSSL::SSL OpenSSL::Crypto
    THREADED)
if(TARGET kbase_net_test)
    target_include_directories(kbase_net_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/net)
endif()

orv_add_fuzz_target(kbase_netframe_fuzz
    SOURCES tests/fuzz/netframe_fuzz.cpp
    LIBS kbase
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/../tests/fuzz/netframe-seeds)

orv_add_fuzz_target(kbase_netstream_fuzz
    SOURCES tests/fuzz/netstream_fuzz.cpp
    LIBS kbase OpenSSL::SSL
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/../tests/fuzz/netstream-seeds)
if(TARGET kbase_netstream_fuzz)
    target_include_directories(kbase_netstream_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/net)
endif()
