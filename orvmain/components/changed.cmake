# File operations from every results window on entries changed since the analysis, and on a
# selection gone from the disk as a whole.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_changed_test tests/changed_entries_test.cpp)
set_target_properties(orvmain_changed_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_changed_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_changed_test COMMAND orvmain_changed_test)
set_tests_properties(orvmain_changed_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
