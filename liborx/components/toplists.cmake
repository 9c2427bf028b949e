# Top directories and top files of one report, of reports on a server or of stored reports,
# and their documents.
target_sources(orx PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/toplists/KLT_SizeTopList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/toplists/KLT_SizeDirList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/toplists/KLT_SizeFileList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/toplists/KLT_SizeTopListWriters.cpp
)

orv_add_test(orx_toplists_test THREADED
    SOURCES tests/toplists_test.cpp tests/report_store_fixture.cpp
    LIBS orx)
orv_add_test(orx_toplists_writers_test
    SOURCES tests/toplists_writers_test.cpp ${CMAKE_SOURCE_DIR}/platform/libkbase/tests/pdf_check.cpp
        ${CMAKE_SOURCE_DIR}/platform/libkbase/tests/tool_runner.cpp
    LIBS orx)
target_include_directories(orx_toplists_writers_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/libkbase/tests)
target_compile_definitions(orx_toplists_writers_test PRIVATE
    ORV_QPDF="${ORV_QPDF}" ORV_PDFTOTEXT="${ORV_PDFTOTEXT}"
    ORX_TOPLISTS_CHECKER="${CMAKE_CURRENT_LIST_DIR}/../tests/toplists_check.py")
