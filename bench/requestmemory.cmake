# Request frames of logged-on sessions on orvserver: many large requests at once and large frames
# held unfinished, at the default settings, with the server's memory read from /proc.
find_package(OpenSSL REQUIRED)
add_executable(requestmemory_bench ${CMAKE_CURRENT_LIST_DIR}/requestmemory_bench.cpp
               ${CMAKE_SOURCE_DIR}/orvserver/tests/orvserver_peers.cpp)
target_link_libraries(requestmemory_bench PRIVATE orvsrv OpenSSL::SSL)
target_include_directories(requestmemory_bench PRIVATE ${CMAKE_SOURCE_DIR}/platform/libkbase/src/net
                           ${CMAKE_SOURCE_DIR}/orvserver/tests)
target_compile_definitions(requestmemory_bench PRIVATE ORVSERVER_PROGRAM="$<TARGET_FILE:orvserver>")
add_dependencies(requestmemory_bench orvserver)
