# The report worker's analyses, run on reports of a real store; documents read back by the
# summary checker.
orv_add_test(orx_report_worker_analyses_test THREADED
    SOURCES tests/report_worker_analyses_test.cpp tests/summary_fixture.cpp tests/report_store_fixture.cpp
    LIBS orx)
target_compile_definitions(orx_report_worker_analyses_test PRIVATE
    ORV_SUMMARY_CHECKER="${CMAKE_CURRENT_LIST_DIR}/../tests/summary_check.py")
