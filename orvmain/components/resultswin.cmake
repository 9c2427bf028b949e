# Widget tests of the size results window, its view loader and its dialogs (Qt Test, offscreen).
add_executable(orvmain_resultswin_test tests/resultswin_test.cpp)
set_target_properties(orvmain_resultswin_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_resultswin_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_resultswin_test COMMAND orvmain_resultswin_test)
set_tests_properties(orvmain_resultswin_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
