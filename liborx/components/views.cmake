# Report views: hosts, inputs and users of a multi-report view.
target_sources(orx PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/views/KLT_SizeReportHost.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/views/KLT_SizeReportInput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/views/KLT_SizeReportView.cpp
)

orv_add_test(orx_report_hosts_test
    SOURCES tests/report_hosts_test.cpp tests/report_store_fixture.cpp
    LIBS orx)
