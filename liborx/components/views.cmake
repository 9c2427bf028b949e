# Report views: hosts, inputs and users of a multi-report view.
target_sources(orx PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/views/KLT_SizeHistoryChart.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/views/KLT_SizeReportHost.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/views/KLT_SizeReportInput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/views/KLT_SizeReportView.cpp
)

orv_add_test(orx_report_hosts_test
    SOURCES tests/report_hosts_test.cpp tests/report_store_fixture.cpp
        ${CMAKE_SOURCE_DIR}/platform/libkbase/tests/pdf_check.cpp ${CMAKE_SOURCE_DIR}/platform/libkbase/tests/tool_runner.cpp
    LIBS orx)
target_include_directories(orx_report_hosts_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/libkbase/tests)
target_compile_definitions(orx_report_hosts_test PRIVATE ORV_QPDF="${ORV_QPDF}" ORV_PDFTOTEXT="${ORV_PDFTOTEXT}")
orv_use_sql_test_env(orx_report_hosts_test)
orv_add_test(orx_report_history_test
    SOURCES tests/report_history_test.cpp tests/report_store_fixture.cpp
        ${CMAKE_SOURCE_DIR}/platform/libkbase/tests/pdf_check.cpp ${CMAKE_SOURCE_DIR}/platform/libkbase/tests/tool_runner.cpp
    LIBS orx)
target_include_directories(orx_report_history_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/libkbase/tests)
target_compile_definitions(orx_report_history_test PRIVATE ORV_QPDF="${ORV_QPDF}" ORV_PDFTOTEXT="${ORV_PDFTOTEXT}")

# Reports of real scans through the store, the views, the summary and the change report.
orv_add_test(orx_report_fields_test
    SOURCES tests/report_fields_test.cpp tests/summary_fixture.cpp tests/report_store_fixture.cpp
    LIBS orx)
target_compile_definitions(orx_report_fields_test PRIVATE
    ORV_SUMMARY_CHECKER="${CMAKE_CURRENT_LIST_DIR}/../tests/summary_check.py"
    ORV_SUMMARY_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/../tests/golden")
