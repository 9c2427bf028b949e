# The process dialog over real runs: stopped while it puts whole directories in the trash, and
# its rows at the end of a run that ends while it reads them.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_processstop_test tests/processstop_test.cpp)
set_target_properties(orvmain_processstop_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_processstop_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_processstop_test COMMAND orvmain_processstop_test)
set_tests_properties(orvmain_processstop_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
