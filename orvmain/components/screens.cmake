# Detached results windows of the report browser and the side bar's reports pane on three
# configured offscreen screens (Qt Test; the screens come from the platform's config file).
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_screens_test tests/screens_test.cpp ${PROJECT_SOURCE_DIR}/liborx/tests/report_store_fixture.cpp)
set_target_properties(orvmain_screens_test PROPERTIES AUTOMOC ON)
target_include_directories(orvmain_screens_test PRIVATE ${PROJECT_SOURCE_DIR}/liborx/tests)
target_link_libraries(orvmain_screens_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_screens_test COMMAND orvmain_screens_test)
set_tests_properties(orvmain_screens_test PROPERTIES LABELS "gui" TIMEOUT 120 ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/tests/three_screens.json")
