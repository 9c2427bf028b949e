# The windows on a real X display (Xvfb, Qt's xcb platform) while a file operation has taken every
# descriptor of the process.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_descriptors_test tests/descriptors_test.cpp)
set_target_properties(orvmain_descriptors_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_descriptors_test PRIVATE orvmain_window Qt6::Test)
if(ORV_SANITIZE STREQUAL "address")
    target_compile_definitions(orvmain_descriptors_test PRIVATE ORV_UBSAN_VPTR)
endif()
add_test(NAME orvmain_descriptors_test
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/xvfb-test.sh $<TARGET_FILE:orvmain_descriptors_test>)
set_tests_properties(orvmain_descriptors_test PROPERTIES LABELS "gui" TIMEOUT 300)
