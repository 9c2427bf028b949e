# User configuration: saves of a large configuration by two programs, each merging the other's.
add_executable(configsave_bench ${CMAKE_CURRENT_LIST_DIR}/configsave_bench.cpp)
target_link_libraries(configsave_bench PRIVATE vrm)
