# Directory listings as a server sends them.
target_sources(kbase PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/files/KLT_Directory.cpp)

orv_add_test(kbase_directory_test
    SOURCES tests/directory_test.cpp
    LIBS kbase)
