# File-operation engines: copy, move, delete, hash, compress, compression preview and compare.
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FOP_MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(FOP_XXHASH REQUIRED IMPORTED_TARGET libxxhash)

target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/fileops/KLT_DirScout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/fileops/KLT_FileOpManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/fileops/KLT_CarryMeta.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/fileops/KLT_CopyManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/fileops/KLT_RemovalGuard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/fileops/KLT_Trash.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/fileops/KLT_DelManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/fileops/KLT_FileOpRecords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/fileops/KLT_HashManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/fileops/KLT_PZipManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/fileops/KLT_ZipManager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/fileops/KLT_FileComparator.cpp
)
target_link_libraries(vrm PRIVATE OpenSSL::Crypto ZLIB::ZLIB PkgConfig::FOP_MINIZIP PkgConfig::FOP_XXHASH)

orv_add_test(vrm_fileops_copy_test THREADED
    SOURCES tests/fileops_copy_test.cpp tests/fileops_fixture.cpp
    LIBS vrm)
orv_add_test(vrm_fileops_samename_test THREADED
    SOURCES tests/fileops_samename_test.cpp tests/fileops_fixture.cpp
    LIBS vrm PkgConfig::FOP_MINIZIP)
orv_add_test(vrm_fileops_delete_test THREADED
    SOURCES tests/fileops_delete_test.cpp tests/fileops_fixture.cpp
    LIBS vrm)
orv_add_test(vrm_fileops_seen_test THREADED
    SOURCES tests/fileops_seen_test.cpp tests/fileops_fixture.cpp
    LIBS vrm)
orv_add_test(vrm_fileops_many_test THREADED
    SOURCES tests/fileops_many_test.cpp tests/fileops_fixture.cpp
    LIBS vrm)
orv_add_test(vrm_fileops_swap_test THREADED
    SOURCES tests/fileops_swap_test.cpp tests/fileops_fixture.cpp tests/test_child.cpp
    LIBS vrm)
orv_add_test(vrm_fileops_hash_test THREADED
    SOURCES tests/fileops_hash_test.cpp tests/fileops_fixture.cpp
    LIBS vrm)
orv_add_test(vrm_fileops_zip_test THREADED
    SOURCES tests/fileops_zip_test.cpp tests/fileops_fixture.cpp
    LIBS vrm PkgConfig::FOP_MINIZIP)
orv_add_test(vrm_fileops_fuse_test
    SOURCES tests/fileops_fuse_test.cpp tests/fileops_fixture.cpp
    LIBS vrm kbase)
orv_add_test(vrm_fileops_trash_test
    SOURCES tests/fileops_trash_test.cpp tests/fileops_fixture.cpp
    LIBS vrm)
orv_add_test(vrm_fileops_diskfull_test
    SOURCES tests/fileops_diskfull_test.cpp tests/fileops_fixture.cpp
    LIBS vrm)
orv_add_test(vrm_fileops_deep_test THREADED
    SOURCES tests/fileops_deep_test.cpp tests/fileops_fixture.cpp
    LIBS vrm)
orv_add_test(vrm_fileops_mount_test THREADED
    SOURCES tests/fileops_mount_test.cpp tests/fileops_fixture.cpp tests/test_child.cpp
    LIBS vrm)
orv_add_test(vrm_fileops_shared_test
    SOURCES tests/fileops_shared_test.cpp tests/fileops_fixture.cpp tests/test_child.cpp
    LIBS vrm)
orv_add_test(vrm_fileops_meta_test
    SOURCES tests/fileops_meta_test.cpp tests/fileops_fixture.cpp tests/test_child.cpp
    LIBS vrm)
orv_add_test(vrm_fileops_links_test THREADED
    SOURCES tests/fileops_links_test.cpp tests/fileops_fixture.cpp
    LIBS vrm)
