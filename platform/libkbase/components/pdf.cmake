# PDF writer: documents, tables, pie and line charts on libharu with an embedded TrueType font.
find_path(HPDF_INCLUDE_DIR hpdf.h REQUIRED)
find_library(HPDF_LIBRARY hpdf REQUIRED)
find_package(ZLIB REQUIRED)
set(KLT_PDF_FONT_DIR /usr/share/fonts/truetype/dejavu CACHE PATH "Directory of DejaVuSans.ttf and DejaVuSans-Bold.ttf")

target_sources(kbase PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/pdf/KLT_PdfDocument.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/pdf/KLT_PdfDraw.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/pdf/KLT_PdfTable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/pdf/KLT_PdfPieChart.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/pdf/KLT_PdfLineChart.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/files/KLT_PendingFile.cpp
)
target_include_directories(kbase PUBLIC ${HPDF_INCLUDE_DIR})
target_link_libraries(kbase PUBLIC ${HPDF_LIBRARY} PRIVATE ZLIB::ZLIB)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/../src/pdf/KLT_PdfDocument.cpp
    PROPERTIES COMPILE_DEFINITIONS "KLT_PDF_FONT_DIR=\"${KLT_PDF_FONT_DIR}\"")

find_program(ORV_PDFTOTEXT pdftotext REQUIRED)
find_program(ORV_PDFINFO pdfinfo REQUIRED)
find_program(ORV_QPDF qpdf REQUIRED)
# Every test that writes PDF files checks them with PdfProblems (tests/pdf_check.h: add
# tests/pdf_check.cpp and tests/tool_runner.cpp, and define ORV_QPDF and ORV_PDFTOTEXT).
orv_add_test(kbase_pdf_test
    SOURCES tests/pdf_test.cpp tests/pdf_check.cpp tests/tool_runner.cpp
    LIBS kbase)
if(TARGET kbase_pdf_test)
    target_include_directories(kbase_pdf_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/pdf)
    target_compile_definitions(kbase_pdf_test PRIVATE
        ORV_PDFTOTEXT="${ORV_PDFTOTEXT}" ORV_PDFINFO="${ORV_PDFINFO}" ORV_QPDF="${ORV_QPDF}")
endif()
