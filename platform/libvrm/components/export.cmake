# Exporters: single reports in every report format (KLT_SizeReport::Export, KLT_SizeReporter),
# category tables (KLT_CatExporter), and the line and workbook frames that report writers share.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORV_XLSXWRITER REQUIRED IMPORTED_TARGET GLOBAL xlsxwriter)

target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/export/KLT_ReportOutput.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/export/KLT_ExcelWorkbook.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/export/KLT_ExportLineSinks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/export/KLT_ExportDocSinks.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/export/KLT_ExportCategories.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/export/KLT_SizeExport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/export/KLT_SizeReporter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/export/KLT_SizeReporterSql.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/export/KLT_CatExporter.cpp
)
target_link_libraries(vrm PUBLIC PkgConfig::ORV_XLSXWRITER)

orv_add_test(vrm_export_test THREADED
    SOURCES tests/export_test.cpp ../libkbase/tests/pdf_check.cpp ../libkbase/tests/tool_runner.cpp
    LIBS vrm)
target_include_directories(vrm_export_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/export
    ${CMAKE_CURRENT_LIST_DIR}/../../libkbase/tests)
target_compile_definitions(vrm_export_test PRIVATE
    ORV_EXPORT_CHECKER="${CMAKE_CURRENT_LIST_DIR}/../tests/export_check.py"
    ORV_QPDF="${ORV_QPDF}" ORV_PDFTOTEXT="${ORV_PDFTOTEXT}")
