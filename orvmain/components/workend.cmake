# Dialogs over work: the work's end closes them whenever it comes; a process dialog kept open
# offers its way on.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_workend_test tests/workend_test.cpp)
set_target_properties(orvmain_workend_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_workend_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_workend_test COMMAND orvmain_workend_test)
set_tests_properties(orvmain_workend_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
