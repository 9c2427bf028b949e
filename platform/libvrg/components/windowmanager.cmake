# The main window asks the X window manager what it does with windows (xcb, on Qt's own
# connection to the display).
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(vrg PRIVATE PkgConfig::XCB)
