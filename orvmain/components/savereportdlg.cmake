# Widget tests of the report save dialogs and the layout they share.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_savereportdlg_test tests/savereportdlg_test.cpp)
set_target_properties(orvmain_savereportdlg_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_savereportdlg_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_savereportdlg_test COMMAND orvmain_savereportdlg_test)
set_tests_properties(orvmain_savereportdlg_test PROPERTIES LABELS "gui" TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
