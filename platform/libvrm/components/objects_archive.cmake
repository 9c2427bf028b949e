# libvrm's objects as an archive, for a program that links only the objects it uses
# (bench/scan.cmake). Built only when such a program is.
add_library(vrm_archive STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:vrm>)
set_target_properties(vrm_archive PROPERTIES LINKER_LANGUAGE CXX)
target_link_libraries(vrm_archive PUBLIC "$<FILTER:$<TARGET_PROPERTY:vrm,LINK_LIBRARIES>,EXCLUDE,^kbase$>" kbase_archive)
target_include_directories(vrm_archive INTERFACE $<TARGET_PROPERTY:vrm,INTERFACE_INCLUDE_DIRECTORIES>)
