# Classifier benchmark: one million files of a generated report, classified by extension and
# in a few other modes.
add_executable(classify_bench ${CMAKE_CURRENT_LIST_DIR}/classify_bench.cpp)
target_link_libraries(classify_bench PRIVATE vrm)
