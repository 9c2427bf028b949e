# The report database: SQL manager, SQL report records and disk-space reports in SQL.
target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/sql/KLT_SqlManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/sql/KLT_SqlReportStore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/sql/KLT_SqlReportList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/sql/KLT_SqlNames.cpp
)
# ORV_SQLITE_ODBC_DRIVER comes from libkbase's sql.cmake.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/../src/sql/KLT_SqlManager.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS ORV_SQLITE_ODBC_DRIVER="${ORV_SQLITE_ODBC_DRIVER}")

orv_add_test(vrm_sqlmanager_test
    SOURCES tests/sqlmanager_test.cpp tests/test_child.cpp
    LIBS vrm)
if(TARGET vrm_sqlmanager_test)
    orv_use_sql_test_env(vrm_sqlmanager_test)
endif()
