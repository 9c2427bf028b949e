# The screenshot tour (make screenshots; also run by make test through CTest, on Xvfb).
file(GLOB orvmain_tour_scenes CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/tour/*.cpp)
add_executable(orvmain_tour tools/tour.cpp ${orvmain_tour_scenes})
target_include_directories(orvmain_tour PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tools)
target_link_libraries(orvmain_tour PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_screenshots
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/screenshots.sh $<TARGET_FILE:orvmain_tour> ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(orvmain_screenshots PROPERTIES LABELS "gui" TIMEOUT 300)
