# Displays and classifiers of finished results: the rows and the categories of a search report
# and of a compression-preview report, grouped by the size classifier.
target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/classify/KLT_ResultFacts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/classify/KLT_ResultsDisplay.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/classify/KLT_SearchDisplay.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/classify/KLT_PZipDisplay.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/classify/KLT_ResultsClassifier.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/classify/KLT_SearchClassifier.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/classify/KLT_PZipClassifier.cpp
)
