# Zip writer: archives of one or more files through minizip and zlib.
# (Its temporary-file helper, KLT_PendingFile.cpp, is compiled by pdf.cmake.)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
find_package(ZLIB REQUIRED)

target_sources(kbase PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/files/KLT_ZipFile.cpp
)
target_link_libraries(kbase PRIVATE PkgConfig::MINIZIP ZLIB::ZLIB)

find_program(ORV_UNZIP unzip REQUIRED)
orv_add_test(kbase_zip_test
    SOURCES tests/zip_test.cpp tests/tool_runner.cpp
    LIBS kbase PkgConfig::MINIZIP ZLIB::ZLIB)
if(TARGET kbase_zip_test)
    target_include_directories(kbase_zip_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/files)
    target_compile_definitions(kbase_zip_test PRIVATE ORV_UNZIP="${ORV_UNZIP}")
endif()
