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

orv_add_test(kbase_sql_test
    SOURCES tests/sql_test.cpp tests/sql_test_env.cpp
    LIBS kbase)
if(TARGET kbase_sql_test)
    target_compile_definitions(kbase_sql_test PRIVATE
        ORV_SQLITE_ODBC_DRIVER="${ORV_SQLITE_ODBC_DRIVER}"
        ORV_MARIADB_ODBC_DRIVER="${ORV_MARIADB_ODBC_DRIVER}")
endif()
