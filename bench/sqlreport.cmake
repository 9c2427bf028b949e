# Report database benchmark: a 100,000-file disk-space report stored into SQLite and MariaDB
# and loaded back (starts its own MariaDB server like the tests).
add_executable(sqlreport_bench ${CMAKE_CURRENT_LIST_DIR}/sqlreport_bench.cpp
    ${CMAKE_SOURCE_DIR}/platform/libkbase/tests/sql_test_env.cpp)
target_link_libraries(sqlreport_bench PRIVATE vrm)
target_include_directories(sqlreport_bench PRIVATE ${CMAKE_SOURCE_DIR}/platform/libkbase/tests)
target_compile_definitions(sqlreport_bench PRIVATE
    ORV_SQLITE_ODBC_DRIVER="${ORV_SQLITE_ODBC_DRIVER}"
    ORV_MARIADB_ODBC_DRIVER="${ORV_MARIADB_ODBC_DRIVER}"
    ORV_MARIADB_TEST_SCRIPT="${CMAKE_SOURCE_DIR}/platform/libvrm/tests/mariadb-test-server.sh")
