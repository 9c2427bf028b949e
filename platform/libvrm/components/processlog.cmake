# Process logs (error entries of an operation) and the crash log's set-up from the configuration.
target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/process/KLT_ProcessLog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/process/KLT_CrashLogInit.cpp
)

orv_add_test(vrm_processlog_test THREADED
    SOURCES tests/processlog_test.cpp
    LIBS vrm)
