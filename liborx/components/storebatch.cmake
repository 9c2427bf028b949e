# Report store batches, the index's id map and the start-up clean-up of the reports directory.
orv_add_test(orx_report_store_batch_test
    SOURCES tests/report_store_batch_test.cpp tests/report_store_fixture.cpp
    LIBS orx)
# The configuration codec's save hook counts the index writes.
target_include_directories(orx_report_store_batch_test PRIVATE ${PROJECT_SOURCE_DIR}/platform/libkbase/src/config)
