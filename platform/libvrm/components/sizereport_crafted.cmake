# Report files made elsewhere: crafted trees, limits shared by load and save, deep exports.
orv_add_test(vrm_reportfile_crafted_test
    SOURCES tests/reportfile_crafted_test.cpp
    LIBS vrm PkgConfig::ORV_XXHASH PkgConfig::ORV_ZSTD)
target_include_directories(vrm_reportfile_crafted_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/export)
