# Hard-linked files in every window's delete, trash, move and search.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_linked_test tests/linked_names_test.cpp)
set_target_properties(orvmain_linked_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_linked_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_linked_test COMMAND orvmain_linked_test)
set_tests_properties(orvmain_linked_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
