# Classifier: file categories in every category mode, the category report, chart records and
# the built-in classification plug-in.
target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/classify/KLT_FileTypes.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/classify/KLT_CategoryNames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/classify/KLT_CatReport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/classify/KLT_SizeClassifier.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/classify/KLT_ChartList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/classify/KLT_ClsModule.cpp
)

orv_add_test(vrm_classify_test
    SOURCES tests/classify_test.cpp tests/classify_records_test.cpp
    LIBS vrm)
orv_add_test(vrm_classify_thread_test THREADED
    SOURCES tests/classify_thread_test.cpp
    LIBS vrm)
