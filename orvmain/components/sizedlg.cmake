# Widget tests of the analysis and operation dialogs (Qt Test, offscreen, homes isolated per test);
# the SQL exports go into the embedded SQLite database and a MariaDB server the test starts.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_sizedlg_test tests/sizedlg_test.cpp)
set_target_properties(orvmain_sizedlg_test PROPERTIES AUTOMOC ON)
orv_use_sql_test_env(orvmain_sizedlg_test)
target_link_libraries(orvmain_sizedlg_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_sizedlg_test COMMAND orvmain_sizedlg_test)
set_tests_properties(orvmain_sizedlg_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
