# Text shortening, tokens and file-name-safe names.
target_sources(kbase PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/base/KLT_TextTools.cpp)

orv_add_test(kbase_texttools_test SOURCES tests/texttools_test.cpp LIBS kbase)
