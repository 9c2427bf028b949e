# Classifier: file categories in every category mode, the category report, chart records and
# the built-in classification plug-in.
target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/classify/KLT_FileTypes.cpp
)
