# Local report worker: store operations and the owner scan on a thread of their own.
target_sources(orx PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/worker/KLT_SizeReportWorker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/worker/KLT_SizeReportWorkerUsers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/worker/KLT_SizeReportWorkerAnalyses.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/worker/KLT_SkippedReport.cpp
)

orv_add_test(orx_report_worker_test THREADED
    SOURCES tests/report_worker_test.cpp tests/report_store_fixture.cpp
    LIBS orx)
