# Table exports of result lists into an ODBC database.
target_sources(vrm PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/sql/KLT_SqlTableExport.cpp)

orv_add_test(vrm_sqlexport_test
    SOURCES tests/sqlexport_test.cpp
    LIBS vrm)
if(TARGET vrm_sqlexport_test)
    orv_use_sql_test_env(vrm_sqlexport_test)
endif()
