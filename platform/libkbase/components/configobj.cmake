# Configuration trees: fields, objects, the text codec and sealed contents.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

target_sources(kbase PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/config/KLT_ConfigObj.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/config/KLT_ConfigCodec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/config/KLT_ConfigCrypt.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/config/KLT_ConfigMerge.cpp
)
target_link_libraries(kbase PRIVATE PkgConfig::SODIUM)

orv_add_test(kbase_configobj_test
    SOURCES tests/configobj_test.cpp
    LIBS kbase)
if(TARGET kbase_configobj_test)
    target_include_directories(kbase_configobj_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/config)
endif()

orv_add_fuzz_target(kbase_config_fuzz
    SOURCES tests/fuzz/config_fuzz.cpp
    LIBS kbase
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/../tests/fuzz/config-seeds)
