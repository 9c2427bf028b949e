# SQL databases through the ODBC driver manager.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORV_ODBC REQUIRED IMPORTED_TARGET odbc)

target_sources(kbase PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/sql/KLT_SqlInterface.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/sql/KLT_SqlStatement.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/sql/KLT_SqlBatchInsert.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/sql/KLT_DateRecord.cpp
)
target_link_libraries(kbase PUBLIC PkgConfig::ORV_ODBC)

# The SQLite ODBC driver that the tests (and the embedded default database) use.
find_file(ORV_SQLITE_ODBC_DRIVER libsqlite3odbc.so
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/odbc /usr/lib64/odbc /usr/lib/odbc /usr/local/lib/odbc
    NO_DEFAULT_PATH)
find_file(ORV_MARIADB_ODBC_DRIVER libmaodbc.so
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/odbc /usr/lib64/odbc /usr/lib/odbc /usr/local/lib/odbc
    NO_DEFAULT_PATH)
find_file(ORV_POSTGRESQL_ODBC_DRIVER psqlodbcw.so
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/odbc /usr/lib64/odbc /usr/lib/odbc /usr/local/lib/odbc
    NO_DEFAULT_PATH)

# A program that uses the SQL test environment (tests/sql_test_env.cpp): the drivers and the
# scripts that start the private MariaDB server and PostgreSQL cluster.
set(ORV_SQL_TEST_ENV_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests CACHE INTERNAL "")
set(ORV_SQL_SERVER_SCRIPTS_DIR ${CMAKE_CURRENT_LIST_DIR}/../../libvrm/tests CACHE INTERNAL "")
function(orv_use_sql_test_env target)
    if(NOT TARGET ${target})
        return()
    endif()
    target_sources(${target} PRIVATE ${ORV_SQL_TEST_ENV_DIR}/sql_test_env.cpp)
    target_include_directories(${target} PRIVATE ${ORV_SQL_TEST_ENV_DIR})
    target_compile_definitions(${target} PRIVATE
        ORV_SQLITE_ODBC_DRIVER="${ORV_SQLITE_ODBC_DRIVER}"
        ORV_MARIADB_ODBC_DRIVER="${ORV_MARIADB_ODBC_DRIVER}"
        ORV_POSTGRESQL_ODBC_DRIVER="${ORV_POSTGRESQL_ODBC_DRIVER}"
        ORV_MARIADB_TEST_SCRIPT="${ORV_SQL_SERVER_SCRIPTS_DIR}/mariadb-test-server.sh"
        ORV_POSTGRESQL_TEST_SCRIPT="${ORV_SQL_SERVER_SCRIPTS_DIR}/postgresql-test-server.sh")
endfunction()

orv_add_test(kbase_sql_test
    SOURCES tests/sql_test.cpp
    LIBS kbase)
if(TARGET kbase_sql_test)
    orv_use_sql_test_env(kbase_sql_test)
endif()
