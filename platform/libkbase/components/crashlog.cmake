# Crash log: a backtrace file written from the fatal-signal handlers.
target_sources(kbase PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/base/KLT_CrashLog.cpp)

orv_add_test(kbase_crashlog_test
    SOURCES tests/crashlog_test.cpp
    LIBS kbase)
