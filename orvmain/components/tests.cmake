# Widget tests of the main window (Qt Test, offscreen, homes isolated per test).
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_window_test tests/window_test.cpp)
set_target_properties(orvmain_window_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_window_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_window_test COMMAND orvmain_window_test)
# A screen that holds the window at its default size (the platform's own is 800x600, where
# the window shrinks to fit).
set_tests_properties(orvmain_window_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop_screen.json")
