# Escaping and C-locale numbers for the report outputs.
target_sources(kbase PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/output/KLT_OutputFormat.cpp)

orv_add_test(kbase_outputformat_test
    SOURCES tests/outputformat_test.cpp
    LIBS kbase)
