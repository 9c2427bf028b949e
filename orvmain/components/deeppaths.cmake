# Paths longer than the kernel takes, through the main window, the results window and the top
# directories (Qt Test, offscreen, a real scan of a deep fixture tree).
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_deeppaths_test tests/deeppaths_test.cpp)
set_target_properties(orvmain_deeppaths_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_deeppaths_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_deeppaths_test COMMAND orvmain_deeppaths_test)
set_tests_properties(orvmain_deeppaths_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
