# Size reports: records, size trees, user lists and the report file.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORV_ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(ORV_XXHASH REQUIRED IMPORTED_TARGET libxxhash)

target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/report/KLT_SizeArena.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/report/KLT_SizeTree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/report/KLT_SizeTreeWriter.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/report/KLT_EntryNames.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/report/KLT_SizeTreeRemoval.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/report/KLT_SizeReportInfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/report/KLT_ReportInputs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/report/KLT_SizeReport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/report/KLT_UserList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/report/KLT_SizeReportFile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/report/KLT_ReportLoadError.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/report/KLT_SizeReportMemory.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/report/KLT_SizeReportProgress.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/report/KLT_SmpLoader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/report/KLT_SizeReportConfig.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/report/KLT_NetRecords.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/report/KLT_SearchReport.cpp
)
target_link_libraries(vrm PRIVATE PkgConfig::ORV_ZSTD PkgConfig::ORV_XXHASH)

orv_add_test(vrm_sizetree_test
    SOURCES tests/sizetree_test.cpp tests/sizereport_records_test.cpp tests/records_test.cpp
    LIBS vrm)
orv_add_test(vrm_reportfile_test
    SOURCES tests/reportfile_test.cpp
    LIBS vrm PkgConfig::ORV_XXHASH PkgConfig::ORV_ZSTD)
orv_add_test(vrm_sizetree_threads_test THREADED
    SOURCES tests/sizetree_threads_test.cpp
    LIBS vrm)
orv_add_test(vrm_smploader_test THREADED
    SOURCES tests/smploader_test.cpp
    LIBS vrm)
orv_add_fuzz_target(vrm_report_fuzz
    SOURCES fuzz/report_fuzz.cpp
    LIBS vrm
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/report-seeds)
orv_add_fuzz_target(vrm_reporttree_fuzz
    SOURCES fuzz/reporttree_fuzz.cpp
    LIBS vrm PkgConfig::ORV_ZSTD PkgConfig::ORV_XXHASH
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/../fuzz/reporttree-seeds)
