# The exporter of file-classification reports (KLT_ClsReporter) on the exporters' writers, and
# the zipped output that it shares with the size reporter.
target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/export/KLT_ClsReporter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/export/KLT_ExportZip.cpp
)

orv_add_test(vrm_clsreporter_test THREADED
    SOURCES tests/clsreporter_test.cpp ../libkbase/tests/pdf_check.cpp ../libkbase/tests/tool_runner.cpp
    LIBS vrm)
target_include_directories(vrm_clsreporter_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../libkbase/tests)
target_compile_definitions(vrm_clsreporter_test PRIVATE
    ORV_EXPORT_CHECKER="${CMAKE_CURRENT_LIST_DIR}/../tests/export_check.py"
    ORV_QPDF="${ORV_QPDF}" ORV_PDFTOTEXT="${ORV_PDFTOTEXT}")
