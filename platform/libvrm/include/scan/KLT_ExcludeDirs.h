// The excluded directories that a file scanner applies: directory paths and regular
// expressions (PCRE2) over the full path of a directory.
//
// An exclusion text beginning with "$" is a pattern (the text after the "$"), matched on the
// raw bytes of the path without anchoring; any other text is a directory path, which
// excludes that directory and everything below it (trailing "/" ignored).
// Filling is single-threaded; IsExcluded may then be called from many threads at once.
#pragma once

#include "KLT_List.h"
#include "KLT_Object.h"
#include "KLT_Types.h"

#include <cstddef>

struct pcre2_real_code_8;

class KLT_ExcludeDirs : public KLT_Object
{
public:
    KLT_ExcludeDirs();
    ~KLT_ExcludeDirs() override;
    KLT_ExcludeDirs(const KLT_ExcludeDirs &) = delete;
    KLT_ExcludeDirs &operator=(const KLT_ExcludeDirs &) = delete;

    int ClearAll();
    // Adds one exclusion. 0 for an empty text, or for a pattern that does not compile, with
    // the reason in error (of size bytes; may be null).
    int AddExcludeDir(const char *text, char *error, size_t size);
    KLT_U32 GetCount() const { return m_dirs.Count() + m_patterns.Count(); }

    // 1 when the directory at this full path is excluded.
    int IsExcluded(const char *path, size_t len) const;

private:
    KLT_List<KLT_U32> m_dirs;                   // item names: the paths; values: their lengths
    KLT_List<pcre2_real_code_8 *> m_patterns;   // compiled patterns, owned
};
