# The side bar: panes, profiles, inputs, reports pane and monitor panes (Qt Test, offscreen,
# homes isolated per test).
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_sidebar_test tests/sidebar_test.cpp ${PROJECT_SOURCE_DIR}/liborx/tests/report_store_fixture.cpp)
set_target_properties(orvmain_sidebar_test PROPERTIES AUTOMOC ON)
target_include_directories(orvmain_sidebar_test PRIVATE ${PROJECT_SOURCE_DIR}/liborx/tests)
target_link_libraries(orvmain_sidebar_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_sidebar_test COMMAND orvmain_sidebar_test)
# A screen that holds the window at its default size (the platform's own is 800x600, where
# the window shrinks to fit).
set_tests_properties(orvmain_sidebar_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop_screen.json")
