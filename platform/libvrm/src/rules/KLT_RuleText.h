// Compiled text tests of the rule kinds: PCRE2 patterns (each step counted against the file's
// budget, so that a pathological pattern cannot hold a scan thread) and wildcards.
#pragma once

#include "KLT_Types.h"

#include <memory>
#include <string>
#include <vector>

struct VRM_TextPattern
{
    ~VRM_TextPattern();
    std::vector<void *> codes; // pcre2_code_8 *
};

// Compiles the patterns of a RegEx (one pattern) or RegEx File (the named file, one pattern
// per non-empty line) operator. Null with the reason in *error when a pattern does not
// compile or the file cannot be read.
std::shared_ptr<const VRM_TextPattern> VRM_CompileTextPattern(KLT_U32 op, const char *text, bool caseless,
                                                              std::string *error);

// 1 when any pattern matches somewhere in the text. The patterns run within the thread's
// KLT_RuleScope (one of their own without one): a pattern that reaches its match, depth or
// heap limit, a budget spent or a stop asked ends the scope and counts as no match.
int VRM_MatchTextPattern(const VRM_TextPattern &pattern, const char *text);

// Wildcard match of the whole text: "*" any run, "?" one character, "[...]" a class.
int VRM_MatchWildcard(const char *pattern, const char *text, bool caseless);
