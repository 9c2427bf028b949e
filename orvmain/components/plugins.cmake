# Widget tests of the classification plug-in dialogs with module files.
add_executable(orvmain_plugins_test tests/plugins_test.cpp)
set_target_properties(orvmain_plugins_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_plugins_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_plugins_test COMMAND orvmain_plugins_test)
set_tests_properties(orvmain_plugins_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
