# Desktop integration: the file-manager action and network drives mounted through GVFS.
target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/desktop/VRM_ShellExtension.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/desktop/KLT_NetDiskManager.cpp
)

orv_add_test(vrm_desktop_test THREADED
    SOURCES tests/desktop_test.cpp
    LIBS vrm)
