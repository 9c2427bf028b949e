# The main window's place across restarts, on two offscreen screens whose windows have frames
# (Qt Test; the screens come from the platform's config file).
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_geometry_test tests/geometry_test.cpp)
set_target_properties(orvmain_geometry_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_geometry_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_geometry_test COMMAND orvmain_geometry_test)
set_tests_properties(orvmain_geometry_test PROPERTIES LABELS "gui" TIMEOUT 120 ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/tests/framed_screens.json")
