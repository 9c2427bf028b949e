# Change model: two size reports compared into typed changes, and the change report writers.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORX_CHANGE_XXHASH REQUIRED libxxhash)
target_sources(orx PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/change/KLT_SizeChange.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/change/KLT_SizeChangeList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/change/KLT_SizeChangeReport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/change/KLT_SizeChangeWalker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/change/KLT_SizeChangeManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/change/KLT_SizeChangeReportHtml.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/change/KLT_SizeChangeReportText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/change/KLT_SizeChangeReportCsv.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/change/KLT_SizeChangeReportXml.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/change/KLT_SizeChangeReportPdf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/change/KLT_SizeChangeReportExcel.cpp
)
# The walker's name index uses xxHash inline (header only).
target_include_directories(orx PRIVATE ${ORX_CHANGE_XXHASH_INCLUDE_DIRS})

orv_add_test(orx_change_test
    SOURCES tests/change_test.cpp tests/change_fixture.cpp
    LIBS orx)
orv_add_test(orx_change_links_test THREADED
    SOURCES tests/change_links_test.cpp tests/change_fixture.cpp
    LIBS orx)
orv_add_test(orx_change_writers_test
    SOURCES tests/change_writers_test.cpp tests/change_fixture.cpp
        ${CMAKE_SOURCE_DIR}/platform/libkbase/tests/pdf_check.cpp ${CMAKE_SOURCE_DIR}/platform/libkbase/tests/tool_runner.cpp
    LIBS orx)
target_include_directories(orx_change_writers_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/libkbase/tests)
target_compile_definitions(orx_change_writers_test PRIVATE
    ORV_QPDF="${ORV_QPDF}" ORV_PDFTOTEXT="${ORV_PDFTOTEXT}"
    ORX_CHANGE_CHECKER="${CMAKE_CURRENT_LIST_DIR}/../tests/change_check.py")
orv_add_test(orx_change_threads_test THREADED
    SOURCES tests/change_threads_test.cpp tests/change_fixture.cpp
    LIBS orx)
