# Category views of the search and compression-preview results dialogs (Qt Test, offscreen).
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_resultcls_test tests/resultcls_gui_test.cpp)
set_target_properties(orvmain_resultcls_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_resultcls_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_resultcls_test COMMAND orvmain_resultcls_test)
set_tests_properties(orvmain_resultcls_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
