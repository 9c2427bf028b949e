# The frame the single-report exporters (KLT_SizeReporter, KLT_ClsReporter) share.
target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/export/KLT_ReportExporter.cpp
)
