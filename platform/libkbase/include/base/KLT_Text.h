// Bounded text helpers: every copy is cut on a UTF-8 character boundary and terminated.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

// Length of the longest prefix of text[0..len) that does not end inside a UTF-8 sequence.
inline size_t KLT_Utf8Prefix(const char *text, size_t len)
{
    if (len == 0)
        return 0;
    // Step back over continuation bytes to the lead byte of the last character.
    size_t lead = len;
    size_t back = 0;
    while (lead > 0 && back < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
        --lead;
        ++back;
    }
    if (lead == 0)
        return len; // only continuation bytes: not UTF-8, keep the bytes
    unsigned char c = static_cast<unsigned char>(text[lead - 1]);
    size_t need = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    size_t have = back + 1;
    if (have >= need)
        return len;
    return lead - 1; // the last character is incomplete: drop it
}

// Copies src into dst of size bytes; returns the number of bytes copied (without the zero).
inline size_t KLT_StrCopy(char *dst, const char *src, size_t size)
{
    if (!dst || size == 0)
        return 0;
    if (!src) {
        dst[0] = 0;
        return 0;
    }
    size_t len = std::strlen(src);
    if (len >= size)
        len = KLT_Utf8Prefix(src, size - 1);
    std::memcpy(dst, src, len);
    dst[len] = 0;
    return len;
}

// Heap copy (malloc) of a text; null when the allocation fails.
inline char *KLT_StrDupHeap(const char *text)
{
    size_t len = std::strlen(text);
    char *copy = static_cast<char *>(std::malloc(len + 1));
    if (copy)
        std::memcpy(copy, text, len + 1);
    return copy;
}

// Bounded copy under the name the callers use; same as KLT_StrCopy.
inline size_t KLT_StrnCpy(char *dst, const char *src, size_t size)
{
    return KLT_StrCopy(dst, src, size);
}

// Upper-cases the ASCII letters of a text in place (other bytes, UTF-8 included, unchanged).
inline char *KLT_StrToUpper(char *text)
{
    if (text)
        for (char *p = text; *p; ++p)
            if (*p >= 'a' && *p <= 'z')
                *p = static_cast<char>(*p - 'a' + 'A');
    return text;
}

// Bounded copy (as KLT_StrCopy) whose ASCII letters are upper-cased.
inline size_t KLT_StrCopyToUpper(char *dst, const char *src, size_t size)
{
    size_t len = KLT_StrCopy(dst, src, size);
    if (dst && size)
        KLT_StrToUpper(dst);
    return len;
}
