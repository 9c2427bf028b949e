# libkbase's objects as an archive, for a program that links only the objects it uses
# (bench/scan.cmake). Built only when such a program is.
add_library(kbase_archive STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:kbase>)
set_target_properties(kbase_archive PROPERTIES LINKER_LANGUAGE CXX)
target_link_libraries(kbase_archive PUBLIC $<TARGET_PROPERTY:kbase,LINK_LIBRARIES>)
target_include_directories(kbase_archive INTERFACE $<TARGET_PROPERTY:kbase,INTERFACE_INCLUDE_DIRECTORIES>)
