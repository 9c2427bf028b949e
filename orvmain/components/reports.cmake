# The report browser and the worker-run class (Qt Test, offscreen, homes isolated per test).
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_reports_test tests/reports_test.cpp ${PROJECT_SOURCE_DIR}/liborx/tests/report_store_fixture.cpp)
set_target_properties(orvmain_reports_test PROPERTIES AUTOMOC ON)
target_include_directories(orvmain_reports_test PRIVATE ${PROJECT_SOURCE_DIR}/liborx/tests)
target_link_libraries(orvmain_reports_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_reports_test COMMAND orvmain_reports_test)
set_tests_properties(orvmain_reports_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
target_compile_definitions(orvmain_reports_test PRIVATE
    ORV_SUMMARY_CHECKER="${PROJECT_SOURCE_DIR}/liborx/tests/summary_check.py")
