# Widget tests of the main window's tools: reports, charts, wizard, navigator, options,
# configuration backup, sounds and network drives.
# The window's SQL exports also go into a MariaDB server the test starts.
add_executable(orvmain_maintools_test tests/maintools_test.cpp ${CMAKE_SOURCE_DIR}/platform/libkbase/tests/sql_test_env.cpp)
set_target_properties(orvmain_maintools_test PROPERTIES AUTOMOC ON)
target_include_directories(orvmain_maintools_test PRIVATE ${CMAKE_SOURCE_DIR}/platform/libkbase/tests)
target_compile_definitions(orvmain_maintools_test PRIVATE
    ORV_SQLITE_ODBC_DRIVER="${ORV_SQLITE_ODBC_DRIVER}"
    ORV_MARIADB_ODBC_DRIVER="${ORV_MARIADB_ODBC_DRIVER}"
    ORV_MARIADB_TEST_SCRIPT="${CMAKE_SOURCE_DIR}/platform/libvrm/tests/mariadb-test-server.sh")
target_link_libraries(orvmain_maintools_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_maintools_test COMMAND orvmain_maintools_test)
set_tests_properties(orvmain_maintools_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
