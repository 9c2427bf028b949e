# Owner names of files and user ids.
target_sources(kbase PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/base/KLT_FileUser.cpp
)
orv_add_test(kbase_fileuser_test
    SOURCES tests/fileuser_test.cpp
    LIBS kbase)
