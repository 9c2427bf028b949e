# Main window results: category filters, result items, file operations and category exports.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_results_test tests/mainresults_test.cpp)
set_target_properties(orvmain_results_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_results_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_results_test COMMAND orvmain_results_test)
set_tests_properties(orvmain_results_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
