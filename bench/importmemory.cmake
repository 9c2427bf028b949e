# Report files imported into orvserver that cost far more to check than they weigh, many at once,
# with the server's memory read from /proc.
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(IMPORTMEMORY_ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(IMPORTMEMORY_XXHASH REQUIRED IMPORTED_TARGET libxxhash)
add_executable(importmemory_bench ${CMAKE_CURRENT_LIST_DIR}/importmemory_bench.cpp
               ${CMAKE_SOURCE_DIR}/orvserver/tests/orvserver_peers.cpp)
target_link_libraries(importmemory_bench PRIVATE orvsrv OpenSSL::SSL PkgConfig::IMPORTMEMORY_ZSTD
                      PkgConfig::IMPORTMEMORY_XXHASH)
target_include_directories(importmemory_bench PRIVATE ${CMAKE_SOURCE_DIR}/platform/libkbase/src/net
                           ${CMAKE_SOURCE_DIR}/orvserver/tests)
target_compile_definitions(importmemory_bench PRIVATE ORVSERVER_PROGRAM="$<TARGET_FILE:orvserver>")
add_dependencies(importmemory_bench orvserver)
