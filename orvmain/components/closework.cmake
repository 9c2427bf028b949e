# The main window's close while an operation runs, on an X display of its own with openbox (the
# window manager's close request; the program starts the display and runs itself there).
find_package(Qt6 REQUIRED COMPONENTS Test)
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
add_executable(orvmain_close_during_work_test tests/close_during_work_test.cpp)
set_target_properties(orvmain_close_during_work_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_close_during_work_test PRIVATE orvmain_window Qt6::Test PkgConfig::XCB)
add_test(NAME orvmain_close_during_work_test COMMAND orvmain_close_during_work_test)
set_tests_properties(orvmain_close_during_work_test PROPERTIES LABELS "gui" TIMEOUT 300)
