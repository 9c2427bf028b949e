# User configuration: programs editing one configuration at once (and some killed), checked at the end.
add_executable(configprograms_bench ${CMAKE_CURRENT_LIST_DIR}/configprograms_bench.cpp)
target_link_libraries(configprograms_bench PRIVATE vrm)
