# File filters of selected categories (shared by the main window and the results window).
target_sources(vrm PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/classify/KLT_CategoryFilter.cpp)

orv_add_test(vrm_catfilter_test
    SOURCES tests/catfilter_test.cpp
    LIBS vrm)
