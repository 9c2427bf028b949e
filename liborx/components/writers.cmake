# Every writer over one tree of hostile names, each document read back by the standard readers.
orv_add_test(orx_hostile_names_test THREADED
    SOURCES tests/hostile_names_test.cpp tests/summary_fixture.cpp tests/report_store_fixture.cpp
    LIBS orx)
target_compile_definitions(orx_hostile_names_test PRIVATE
    ORV_SUMMARY_CHECKER="${CMAKE_CURRENT_LIST_DIR}/../tests/summary_check.py"
    ORX_HOSTILE_CHECKER="${CMAKE_CURRENT_LIST_DIR}/../tests/hostile_check.py")
