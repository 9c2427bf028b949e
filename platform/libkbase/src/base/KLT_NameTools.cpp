// Token reading over a set of separators and the file-name check of profile names.
#include "KLT_TextTools.h"

#include <cstring>

int KLT_GetToken3(const char *text, KLT_U32 *pos, char *token, KLT_U32 size, const char *separators)
{
    if (token && size)
        token[0] = 0;
    if (!text || !pos)
        return 0;
    if (!separators)
        separators = "";
    auto is_separator = [separators](char c) { return c != 0 && std::strchr(separators, c) != nullptr; };
    size_t len = std::strlen(text);
    size_t i = *pos < len ? *pos : len;
    while (i < len && is_separator(text[i]))
        ++i;
    size_t start = i;
    while (i < len && !is_separator(text[i]))
        ++i;
    *pos = static_cast<KLT_U32>(i);
    size_t n = i - start;
    if (n == 0)
        return 0;
    if (!token || n >= size)
        return -1;
    std::memcpy(token, text + start, n);
    token[n] = 0;
    return 1;
}

int KLT_ValidateFileName(const char *name)
{
    if (!name || !*name)
        return 0;
    for (const char *p = name; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f)
            return 0; // a line end or an escape sequence would change how the name shows
    return std::strpbrk(name, "\\/.:*?<>\"") == nullptr ? 1 : 0;
}
