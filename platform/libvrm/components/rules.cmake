# Search-rule engine: the rule kinds that test file properties and the evaluation of rule lists.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORV_RULES_PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)

target_sources(vrm PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/../src/rules/KLT_RuleTime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/rules/KLT_RuleScope.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/rules/KLT_RuleText.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/rules/KLT_RuleKinds.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/rules/KLT_RuleEval.cpp
)
target_link_libraries(vrm PRIVATE PkgConfig::ORV_RULES_PCRE2)

orv_add_test(vrm_rules_test
    SOURCES tests/rules_test.cpp
    LIBS vrm)
