# Files, paths, formatting of sizes, counts, dates and times, host and process queries.
target_sources(kbase PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/files/KLT_File.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/files/KLT_FileMode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/files/KLT_KeepFree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/files/KLT_LockFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/base/KLT_Format.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/files/KLT_OpenBeneath.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/files/KLT_Path.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/files/KLT_RemoveEntry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/files/KLT_Statx.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/files/KLT_RegularFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/files/KLT_TempFiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/base/KLT_System.cpp
)

orv_add_test(kbase_files_test
    SOURCES tests/file_test.cpp tests/format_test.cpp tests/open_beneath_test.cpp tests/path_test.cpp
    LIBS kbase)
