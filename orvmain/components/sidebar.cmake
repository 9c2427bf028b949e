# The side bar: panes, profiles, inputs, reports pane and monitor panes (Qt Test, offscreen,
# homes isolated per test).
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_sidebar_test tests/sidebar_test.cpp ${PROJECT_SOURCE_DIR}/liborx/tests/report_store_fixture.cpp)
set_target_properties(orvmain_sidebar_test PROPERTIES AUTOMOC ON)
target_include_directories(orvmain_sidebar_test PRIVATE ${PROJECT_SOURCE_DIR}/liborx/tests)
target_link_libraries(orvmain_sidebar_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_sidebar_test COMMAND orvmain_sidebar_test)
set_tests_properties(orvmain_sidebar_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
