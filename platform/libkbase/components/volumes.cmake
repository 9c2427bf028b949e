# Mount table and disk volumes, the user's directories, token and file-name checks, date texts.
target_sources(kbase PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/files/KLT_MountTable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/files/KLT_UserDirs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/base/KLT_NameTools.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/base/KLT_DateText.cpp
)

orv_add_test(kbase_volumes_test SOURCES tests/volumes_test.cpp LIBS kbase)
