# XML elements: the hardened reader (expat) and the writer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORV_EXPAT REQUIRED IMPORTED_TARGET expat)

target_sources(kbase PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../src/config/KLT_XmlElement.cpp)
target_link_libraries(kbase PRIVATE PkgConfig::ORV_EXPAT)

orv_add_test(kbase_xml_test SOURCES tests/xml_test.cpp LIBS kbase)
