# Summary report writers: one frame, seven formats (HTML, text, CSV, XML, JSON, PDF, Excel).
target_sources(orx PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/summary/KLT_SizeReportSummary.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/summary/KLT_SummaryText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/summary/KLT_SizeReportSummaryHtml.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/summary/KLT_SizeReportSummaryText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/summary/KLT_SizeReportSummaryCsv.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/summary/KLT_SizeReportSummaryXml.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/summary/KLT_SizeReportSummaryJson.cpp
)
target_sources(orx PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/summary/KLT_SizeReportSummaryPdf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/summary/KLT_SizeReportSummaryExcel.cpp
)

orv_add_test(orx_summary_test THREADED
    SOURCES tests/summary_test.cpp tests/summary_fixture.cpp tests/report_store_fixture.cpp
    LIBS orx)
target_compile_definitions(orx_summary_test PRIVATE
    ORV_SUMMARY_CHECKER="${CMAKE_CURRENT_LIST_DIR}/../tests/summary_check.py"
    ORV_SUMMARY_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/../tests/golden")
