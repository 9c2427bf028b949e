# The main window's place across restarts, on two offscreen screens whose windows have frames
# (Qt Test; the screens come from the platform's config file).
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(orvmain_geometry_test tests/geometry_test.cpp)
set_target_properties(orvmain_geometry_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_geometry_test PRIVATE orvmain_window Qt6::Test)
add_test(NAME orvmain_geometry_test COMMAND orvmain_geometry_test)
set_tests_properties(orvmain_geometry_test PROPERTIES LABELS "gui" TIMEOUT 120 ENVIRONMENT
    "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_SOURCE_DIR}/tests/framed_screens.json")

# The same across restarts of the real program under a real window manager: the test starts
# Xvfb and openbox itself (Qt Test without a display of its own; the display's X protocol through
# xcb).
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
add_executable(orvmain_wm_geometry_test tests/wm_geometry_test.cpp)
set_target_properties(orvmain_wm_geometry_test PROPERTIES AUTOMOC ON)
target_compile_definitions(orvmain_wm_geometry_test PRIVATE ORVMAIN_PROGRAM="$<TARGET_FILE:orvmain>")
target_link_libraries(orvmain_wm_geometry_test PRIVATE Qt6::Test PkgConfig::XCB)
add_dependencies(orvmain_wm_geometry_test orvmain)
# Each of its 40 starts of the program on a display of its own takes a minute on a machine whose
# every core is busy at a higher priority: its functions run as tests of their own, each within its
# time limit there too, and at once where CTest runs tests in parallel.
function(add_wm_geometry_test name)
    add_test(NAME orvmain_wm_geometry_test.${name} COMMAND orvmain_wm_geometry_test ${ARGN})
    set_tests_properties(orvmain_wm_geometry_test.${name} PROPERTIES LABELS "gui" TIMEOUT 600)
endfunction()
add_wm_geometry_test(restarts RestartsKeepThePlace)
add_wm_geometry_test(small_screens FirstStartFitsASmallScreen KeptSizeOnNarrowerScreens)
add_wm_geometry_test(maximised_openbox MaximisedOnSmallScreensUnderOpenbox)
add_wm_geometry_test(maximised_twm MaximisedOnSmallScreensUnderTwm)
add_wm_geometry_test(restored_kept_place RestoredAtTheKeptPlace)
add_wm_geometry_test(restarts_scaled RestartsKeepThePlaceAtAScale)

# Every top-level window on small and scaled screens under openbox: the program starts the display
# for each screen and runs itself there; each screen is a test of its own.
add_executable(orvmain_window_fit_test tests/window_fit_test.cpp)
set_target_properties(orvmain_window_fit_test PROPERTIES AUTOMOC ON)
target_link_libraries(orvmain_window_fit_test PRIVATE orvmain_window Qt6::Test PkgConfig::XCB)
foreach(screen 800x600 1024x600 "1366x768 at 1.5" "1366x768 at 2" "800x600 at 2")
    string(REPLACE " at " "_" name "${screen}")
    add_test(NAME orvmain_window_fit_test.${name} COMMAND orvmain_window_fit_test "WindowsFitTheScreen:${screen}")
    set_tests_properties(orvmain_window_fit_test.${name} PROPERTIES LABELS "gui" TIMEOUT 600)
endforeach()
