# Protocol benchmark: a large report pulled over loopback with DownloadFile and GetLocalReport,
# beside openssl s_server/s_client sending the same file under TLS 1.3, and many clients at once.
add_executable(protocol_bench ${CMAKE_CURRENT_LIST_DIR}/protocol_bench.cpp)
target_link_libraries(protocol_bench PRIVATE orvsrv)

# orvserver under attack: memory before log-on and the store lock during imports, with the
# server's memory read from /proc.
find_package(OpenSSL REQUIRED)
add_executable(protocol_attack_bench ${CMAKE_CURRENT_LIST_DIR}/protocol_attack_bench.cpp
               ${CMAKE_SOURCE_DIR}/orvserver/tests/orvserver_peers.cpp)
target_link_libraries(protocol_attack_bench PRIVATE orvsrv OpenSSL::SSL)
target_include_directories(protocol_attack_bench PRIVATE ${CMAKE_SOURCE_DIR}/platform/libkbase/src/net
                           ${CMAKE_SOURCE_DIR}/orvserver/tests)
target_compile_definitions(protocol_attack_bench PRIVATE ORVSERVER_PROGRAM="$<TARGET_FILE:orvserver>")
add_dependencies(protocol_attack_bench orvserver)
