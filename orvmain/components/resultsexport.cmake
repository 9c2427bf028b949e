# Widget tests of the date and time columns the size results window copies and exports (the SQL
# export into the embedded SQLite database and a PostgreSQL cluster the test starts).
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_resultsexport_test tests/resultsexport_test.cpp)
set_target_properties(orvmain_resultsexport_test PROPERTIES AUTOMOC ON)
orv_use_sql_test_env(orvmain_resultsexport_test)
target_link_libraries(orvmain_resultsexport_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_resultsexport_test COMMAND orvmain_resultsexport_test)
set_tests_properties(orvmain_resultsexport_test PROPERTIES LABELS "gui" TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
