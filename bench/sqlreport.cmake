# Report database benchmark: a disk-space report stored into SQLite, MariaDB and PostgreSQL and
# loaded back (starts its own MariaDB server and PostgreSQL cluster like the tests).
add_executable(sqlreport_bench ${CMAKE_CURRENT_LIST_DIR}/sqlreport_bench.cpp)
target_link_libraries(sqlreport_bench PRIVATE vrm)
orv_use_sql_test_env(sqlreport_bench)
