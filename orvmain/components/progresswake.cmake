# A progress dialog woken by its work: the wake, and the reporter that gives it.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_progresswake_test tests/progresswake_test.cpp)
set_target_properties(orvmain_progresswake_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_progresswake_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_progresswake_test COMMAND orvmain_progresswake_test)
set_tests_properties(orvmain_progresswake_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
