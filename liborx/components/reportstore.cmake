# Report store: the report index (catalogue and index file), the report store and its loaded reports.
target_sources(orx PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/store/KLT_SizeReportIndex.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/store/KLT_SizeReportIndexSql.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/store/KLT_SizeReportManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/store/KLT_LoadedReports.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/store/KLT_ReportStoreLock.cpp
)

orv_add_test(orx_report_index_test
    SOURCES tests/report_index_test.cpp tests/report_store_fixture.cpp
    LIBS orx)
orv_add_test(orx_report_store_test
    SOURCES tests/report_store_test.cpp tests/report_store_fixture.cpp
    LIBS orx)
target_include_directories(orx_report_store_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/libkbase/src/config)
# A full disk: a small tmpfs in a private mount namespace (skipped where that cannot be made).
orv_add_test(orx_report_store_diskfull_test
    SOURCES tests/report_store_diskfull_test.cpp tests/report_store_fixture.cpp
    LIBS orx)
orv_add_test(orx_report_store_threads_test THREADED
    SOURCES tests/report_store_threads_test.cpp tests/report_store_fixture.cpp
    LIBS orx)
# Several programs on one reports directory (forked processes among them).
orv_add_test(orx_report_store_programs_test
    SOURCES tests/report_store_programs_test.cpp tests/report_store_fixture.cpp
            ${PROJECT_SOURCE_DIR}/platform/libvrm/tests/test_child.cpp
    LIBS orx)
target_include_directories(orx_report_store_programs_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/libkbase/src/config
                           ${PROJECT_SOURCE_DIR}/platform/libvrm/tests)
orv_add_test(orx_report_store_sql_test
    SOURCES tests/report_store_sql_test.cpp tests/report_store_fixture.cpp
    LIBS orx)
orv_use_sql_test_env(orx_report_store_sql_test)
