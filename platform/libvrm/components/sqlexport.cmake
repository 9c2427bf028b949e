# Table exports of result lists into an ODBC database.
target_sources(vrm PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/sql/KLT_SqlTableExport.cpp)

orv_add_test(vrm_sqlexport_test
    SOURCES tests/sqlexport_test.cpp ../libkbase/tests/sql_test_env.cpp
    LIBS vrm)
if(TARGET vrm_sqlexport_test)
    target_include_directories(vrm_sqlexport_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../libkbase/tests)
    target_compile_definitions(vrm_sqlexport_test PRIVATE
        ORV_SQLITE_ODBC_DRIVER="${ORV_SQLITE_ODBC_DRIVER}"
        ORV_MARIADB_ODBC_DRIVER="${ORV_MARIADB_ODBC_DRIVER}"
        ORV_MARIADB_TEST_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/../tests/mariadb-test-server.sh")
endif()
