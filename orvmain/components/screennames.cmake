# Names with formatting characters and line breaks as the main window, the Top Files, the
# classification list and the properties show them (Qt Test, offscreen, a real scan).
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_screennames_test tests/screennames_test.cpp)
set_target_properties(orvmain_screennames_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_screennames_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_screennames_test COMMAND orvmain_screennames_test)
set_tests_properties(orvmain_screennames_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
