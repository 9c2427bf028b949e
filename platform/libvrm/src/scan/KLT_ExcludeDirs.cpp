// Keeps the directories a scan leaves out, as plain paths or, after a leading '$', as regular
// expressions. Adding an entry trims or compiles it, and the test tries the paths before the
// patterns. The object owns the compiled patterns and frees them when cleared or destroyed.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "KLT_ExcludeDirs.h"

#include "KLT_Text.h"

#include <cstdio>
#include <cstring>
#include <pcre2.h>
#include <string>

KLT_ExcludeDirs::KLT_ExcludeDirs()
{
    m_nValid = 1;
}

KLT_ExcludeDirs::~KLT_ExcludeDirs()
{
    ClearAll();
}

int KLT_ExcludeDirs::ClearAll()
{
    // The list holds raw pointers, so the patterns are freed before Clear() drops the items that
    // lead to them.
    for (auto *item = m_patterns.GetHead(); item; item = item->next)
        pcre2_code_free(item->GetValue());
    m_patterns.Clear();
    m_dirs.Clear();
    return 1;
}

int KLT_ExcludeDirs::AddExcludeDir(const char *text, char *error, size_t size)
{
    if (error && size)
        error[0] = 0;
    if (!text || !text[0]) {
        if (error)
            KLT_StrCopy(error, "empty exclusion", size);
        return 0;
    }
    if (text[0] == '$') {
        int code = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code *re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text + 1), PCRE2_ZERO_TERMINATED, 0, &code, &offset, nullptr);
        if (!re) {
            if (error) {
                PCRE2_UCHAR why[160];
                pcre2_get_error_message(code, why, sizeof why);
                std::snprintf(error, size, "invalid pattern at offset %zu: %s", static_cast<size_t>(offset), reinterpret_cast<char *>(why));
            }
            return 0;
        }
        pcre2_jit_compile(re, PCRE2_JIT_COMPLETE); // an interpreter fallback stays when JIT is absent
        if (!m_patterns.AddItemToTail(re)) {
            // The list did not take the pattern, so it is still owned here.
            pcre2_code_free(re);
            return 0;
        }
        return 1;
    }
    std::string path(text);
    // "/a/b//" is kept as "/a/b", so that the prefix test ends on a name; "/" alone stays as the
    // root.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return m_dirs.AddItemToTail(static_cast<KLT_U32>(path.size()), path.c_str());
}

int KLT_ExcludeDirs::IsExcluded(const char *path, size_t len) const
{
    for (auto *item = m_dirs.GetHead(); item; item = item->next) {
        size_t n = item->GetValue();
        const char *dir = item->GetName();
        if (len < n || std::memcmp(path, dir, n) != 0)
            continue;
        // The prefix must end where a name ends: "/a/b" excludes "/a/b/c" but not "/a/bc". The
        // root needs its own case, because in "/a" the byte after the prefix is already part of a
        // name.
        if (len == n || path[n] == '/' || (n == 1 && dir[0] == '/'))
            return 1;
    }
    if (m_patterns.Count() == 0)
        return 0;
    for (auto *item = m_patterns.GetHead(); item; item = item->next) {
        pcre2_match_data *md = pcre2_match_data_create_from_pattern(item->GetValue(), nullptr);
        if (!md)
            continue;
        // The match is not anchored: a pattern without "^" or "$" can hit anywhere in the path.
        int rc = pcre2_match(item->GetValue(), reinterpret_cast<PCRE2_SPTR>(path), len, 0, 0, md, nullptr);
        pcre2_match_data_free(md);
        if (rc >= 0)
            return 1;
    }
    return 0;
}
