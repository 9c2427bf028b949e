# Records, commands and configurations: fields, vocabulary tables, deep copies, serialisation,
# configuration files with sealed secrets, and XML profile files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORV_SODIUM REQUIRED IMPORTED_TARGET libsodium)

target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/KLT_OptionRecords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/KLT_SizeAction.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/KLT_SearchRule.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/KLT_PeriodicJob.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/KLT_SpaceMon.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/KLT_ProcessOp.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/VRM_Command.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/KLT_SeenEntry.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/KLT_SizeCommand.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/KLT_SearchCommand.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/KLT_FileOpCommands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/KLT_ClsCommand.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/KLT_BatchCommand.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/VRM_Config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/VRM_ConfigUser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/KLT_SizeConfigUser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/VRM_SecretSeal.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/VRM_XmlTree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/records/VRM_Product.cpp
)
target_link_libraries(vrm PRIVATE PkgConfig::ORV_SODIUM)
target_compile_definitions(vrm PRIVATE ORV_INSTALL_PREFIX="${CMAKE_INSTALL_PREFIX}")

orv_add_test(vrm_records_test
    SOURCES tests/records_tables_test.cpp tests/records_serialize_test.cpp
    LIBS vrm)
orv_add_test(vrm_product_test
    SOURCES tests/product_test.cpp
    LIBS vrm)
orv_add_test(vrm_config_test
    SOURCES tests/config_user_test.cpp tests/config_merge_test.cpp tests/test_child.cpp
    LIBS vrm)
orv_add_test(vrm_profile_test
    SOURCES tests/profile_xml_test.cpp tests/periodic_job_test.cpp
    LIBS vrm)
orv_add_fuzz_target(vrm_profile_fuzz
    SOURCES fuzz/profile_fuzz.cpp
    LIBS vrm kbase
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/profile-seeds)
