# Report-list statistics: reports grouped by host and input (summary and consolidated reports).
target_sources(orx PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/stats/KLT_SizeStats.cpp
)

orv_add_test(orx_size_stats_test
    SOURCES tests/size_stats_test.cpp
    LIBS orx)
