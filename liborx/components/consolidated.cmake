# The consolidated report: the categories of many stored reports in one document.
target_sources(orx PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/consolidated/KLT_SizeConsReport.cpp
)

orv_add_test(orx_consolidated_test
    SOURCES tests/consolidated_test.cpp ${CMAKE_SOURCE_DIR}/platform/libkbase/tests/pdf_check.cpp
        ${CMAKE_SOURCE_DIR}/platform/libkbase/tests/tool_runner.cpp
    LIBS orx)
target_include_directories(orx_consolidated_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/libkbase/tests)
target_compile_definitions(orx_consolidated_test PRIVATE
    ORV_QPDF="${ORV_QPDF}" ORV_PDFTOTEXT="${ORV_PDFTOTEXT}"
    ORX_CONS_CHECKER="${CMAKE_CURRENT_LIST_DIR}/../tests/consolidated_check.py")
