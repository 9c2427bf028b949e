# Command protocol: the command table generates the engine interface, the client operations and
# the server handlers (tools/gen_protocol.py); the typed client interface and the remote report
# loader sit on them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ORX_PROTOCOL_GEN ${CMAKE_CURRENT_BINARY_DIR}/generated/protocol)
set(ORX_PROTOCOL_OUTPUTS
    ${ORX_PROTOCOL_GEN}/KLT_OrvandiVirtual.h
    ${ORX_PROTOCOL_GEN}/KLT_OrvandiCommandTable.inc
    ${ORX_PROTOCOL_GEN}/KLT_OrvandiClientOps.inc
    ${ORX_PROTOCOL_GEN}/KLT_OrvandiClientOps.cpp
    ${ORX_PROTOCOL_GEN}/KLT_OrvandiServerHandlers.inc
    ${ORX_PROTOCOL_GEN}/KLT_OrvandiServerHandlers.cpp
    ${ORX_PROTOCOL_GEN}/KLT_OrvandiConformance.h)
add_custom_command(OUTPUT ${ORX_PROTOCOL_OUTPUTS}
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_protocol.py
            ${CMAKE_CURRENT_LIST_DIR}/../src/protocol/commands.tbl ${ORX_PROTOCOL_GEN}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../tools/gen_protocol.py ${CMAKE_CURRENT_LIST_DIR}/../src/protocol/commands.tbl
    COMMENT "Generating the command protocol from its table")
add_custom_target(orx_protocol_gen DEPENDS ${ORX_PROTOCOL_OUTPUTS})
add_dependencies(orx orx_protocol_gen)
target_include_directories(orx PUBLIC ${ORX_PROTOCOL_GEN})
target_sources(orx PRIVATE
    ${ORX_PROTOCOL_GEN}/KLT_OrvandiClientOps.cpp
    ${ORX_PROTOCOL_GEN}/KLT_OrvandiServerHandlers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/protocol/KLT_OrvandiCmd.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/protocol/KLT_OrvandiClient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/protocol/KLT_OrvandiServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/protocol/KLT_OrvandiInterface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/protocol/KLT_Logon.cpp
)
find_package(OpenSSL REQUIRED)
find_library(ORX_PAM_LIBRARY pam REQUIRED)
target_link_libraries(orx PRIVATE OpenSSL::Crypto ${ORX_PAM_LIBRARY})

orv_add_test(orx_protocol_test
    SOURCES tests/protocol_test.cpp
    LIBS orx
    THREADED)

# The client facing a faulty or hostile server (a fake one made of the transport).
orv_add_test(orx_protocol_client_test
    SOURCES tests/protocol_client_test.cpp tests/report_store_fixture.cpp
            ${PROJECT_SOURCE_DIR}/platform/libvrm/tests/test_child.cpp
    LIBS orx OpenSSL::SSL
    THREADED)
if(TARGET orx_protocol_client_test)
    target_include_directories(orx_protocol_client_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/libkbase/src/net
                               ${PROJECT_SOURCE_DIR}/platform/libvrm/tests)
endif()

# The remote report loader: the worker's operations on a server's reports.
target_sources(orx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/loader/KLT_SizeReportLoader.cpp)
