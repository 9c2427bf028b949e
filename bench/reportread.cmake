# Report reads on orvserver: one large report read by one client and by three at once while
# another client lists the reports, and a client loading it, with the server's memory read from
# /proc.
find_package(PkgConfig REQUIRED)
pkg_check_modules(REPORTREAD_ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(REPORTREAD_XXHASH REQUIRED IMPORTED_TARGET libxxhash)
add_executable(reportread_bench ${CMAKE_CURRENT_LIST_DIR}/reportread_bench.cpp)
target_link_libraries(reportread_bench PRIVATE orvsrv PkgConfig::REPORTREAD_ZSTD PkgConfig::REPORTREAD_XXHASH)
target_compile_definitions(reportread_bench PRIVATE ORVSERVER_PROGRAM="$<TARGET_FILE:orvserver>")
add_dependencies(reportread_bench orvserver)
