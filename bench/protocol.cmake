# Protocol benchmark: a large report pulled over loopback with DownloadFile and GetLocalReport,
# beside openssl s_server/s_client sending the same file under TLS 1.3, and many clients at once.
add_executable(protocol_bench ${CMAKE_CURRENT_LIST_DIR}/protocol_bench.cpp)
target_link_libraries(protocol_bench PRIVATE orvsrv)
