# Widget tests of the main window's tools: reports, charts, wizard, navigator, options,
# configuration backup, sounds and network drives.
# The window's SQL exports also go into a MariaDB server the test starts.
add_executable(orvmain_maintools_test tests/maintools_test.cpp)
set_target_properties(orvmain_maintools_test PROPERTIES AUTOMOC ON)
orv_use_sql_test_env(orvmain_maintools_test)
target_link_libraries(orvmain_maintools_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_maintools_test COMMAND orvmain_maintools_test)
set_tests_properties(orvmain_maintools_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
