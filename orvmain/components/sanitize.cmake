# GUI cases that the sanitizer trees watch: a refused delete run as an unprivileged user, and an
# export while the store prunes (Qt Test, offscreen, homes isolated per test).
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_sanitize_test tests/sanitize_test.cpp ${PROJECT_SOURCE_DIR}/liborx/tests/report_store_fixture.cpp)
set_target_properties(orvmain_sanitize_test PROPERTIES AUTOMOC ON)
target_include_directories(orvmain_sanitize_test PRIVATE ${PROJECT_SOURCE_DIR}/liborx/tests)
target_link_libraries(orvmain_sanitize_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_sanitize_test COMMAND orvmain_sanitize_test)
set_tests_properties(orvmain_sanitize_test PROPERTIES LABELS "gui" TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

# orvmain_gui_programs: every test program and the tour of this directory (defined by all the
# fragments), so a sanitizer tree can build the GUI tests alone (make test-gui-asan).
function(orv_gui_programs_target)
    get_property(targets DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
    list(FILTER targets INCLUDE REGEX "_test$|_tour$")
    add_custom_target(orvmain_gui_programs DEPENDS ${targets})
endfunction()
cmake_language(DEFER CALL orv_gui_programs_target)
