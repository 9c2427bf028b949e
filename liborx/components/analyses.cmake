# Report analyses over stored size trees: the rule filter, the file finder and the batch
# category exporter, with the file record that the rules see of a tree entry.
target_sources(orx PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/analyses/KLT_TreeFileRecord.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/analyses/KLT_SizeFilter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/analyses/KLT_SizeFinder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/analyses/KLT_SizeBatchReporter.cpp
)

orv_add_test(orx_analyses_filter_test THREADED
    SOURCES tests/analyses_filter_test.cpp
    LIBS orx)
target_include_directories(orx_analyses_filter_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/libvrm/tests)
orv_add_test(orx_analyses_finder_test THREADED
    SOURCES tests/analyses_finder_test.cpp
    LIBS orx)
target_include_directories(orx_analyses_finder_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/libvrm/tests)
orv_add_test(orx_analyses_batch_test THREADED
    SOURCES tests/analyses_batch_test.cpp ${CMAKE_SOURCE_DIR}/platform/libkbase/tests/pdf_check.cpp
        ${CMAKE_SOURCE_DIR}/platform/libkbase/tests/tool_runner.cpp
    LIBS orx)
target_include_directories(orx_analyses_batch_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/libkbase/tests)
target_compile_definitions(orx_analyses_batch_test PRIVATE
    ORV_QPDF="${ORV_QPDF}" ORV_PDFTOTEXT="${ORV_PDFTOTEXT}"
    ORV_EXPORT_CHECKER="${CMAKE_SOURCE_DIR}/platform/libvrm/tests/export_check.py")
orv_add_test(orx_analyses_deep_test THREADED
    SOURCES tests/analyses_deep_test.cpp tests/report_store_fixture.cpp
    LIBS orx)
