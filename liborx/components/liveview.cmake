# Live view of a running analysis: the scan threads' hand-off to the main window and the rows
# of the live displays, free of Qt.
target_sources(orx PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/liveview/KLT_ScanHandOff.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/liveview/KLT_SizeDisplay.cpp
)

orv_add_test(orx_liveview_test THREADED
    SOURCES tests/liveview_test.cpp
    LIBS orx)
