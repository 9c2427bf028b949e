# Classification runs: the classification report and manager.
target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/clsrun/KLT_ClsReport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/clsrun/KLT_ClsManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/clsrun/KLT_ClsProc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/clsrun/VRM_ClsModuleFiles.cpp
)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/../src/clsrun/VRM_ClsModuleFiles.cpp
    PROPERTIES COMPILE_DEFINITIONS ORV_INSTALL_PREFIX="${CMAKE_INSTALL_PREFIX}")

orv_add_test(vrm_clsrun_manager_test THREADED
    SOURCES tests/clsrun_manager_test.cpp tests/fileops_fixture.cpp
    LIBS vrm)
orv_add_test(vrm_clsrun_proc_test THREADED
    SOURCES tests/clsrun_proc_test.cpp tests/fileops_fixture.cpp
    LIBS vrm)
orv_add_test(vrm_clsmodules_test THREADED
    SOURCES tests/clsmodules_test.cpp tests/fileops_fixture.cpp
    LIBS vrm)
orv_add_fuzz_target(vrm_clsmodule_fuzz
    SOURCES fuzz/clsmodule_fuzz.cpp
    LIBS vrm kbase
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/clsmodule-seeds)
