// Bounded text helpers: every copy is cut on a UTF-8 character boundary and terminated.
#pragma once

#include "KLT_Types.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

// Decodes the UTF-8 character at text (at most avail bytes readable): returns its length
// (1 to 4) and stores the code point in *cp, or returns 0 when the bytes there are no valid
// character (bad lead byte, cut sequence, over-long form, surrogate, beyond U+10FFFF). In a
// terminated text avail may be 4: the terminator ends any sequence.
inline size_t KLT_Utf8Decode(const char *text, size_t avail, KLT_U32 *cp = nullptr)
{
    if (avail == 0)
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    unsigned char c = p[0];
    if (c < 0x80) {
        if (cp)
            *cp = c;
        return 1;
    }
    size_t len;
    KLT_U32 value;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        value = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        value = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        value = c & 0x07;
    } else {
        return 0;
    }
    if (len > avail)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (p[i] & 0x3F);
    }
    static constexpr KLT_U32 kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kMin[len] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    if (cp)
        *cp = value;
    return len;
}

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

// Copies the len bytes of text into dst of size bytes: a text that does not fit keeps its
// start and its end around "...", never cutting a UTF-8 character, as a long path is shown.
// Returns the bytes written (without the zero).
inline size_t KLT_CopyElided(char *dst, size_t size, const char *text, size_t len)
{
    if (!dst || size == 0)
        return 0;
    if (len < size || size < 8) {
        size_t n = len < size ? len : KLT_Utf8Prefix(text, size - 1);
        std::memcpy(dst, text, n);
        dst[n] = 0;
        return n;
    }
    size_t room = size - 4; // the two ends, "..." and the zero
    size_t head = KLT_Utf8Prefix(text, room / 2);
    size_t from = len - (room - room / 2);
    while (from < len && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80)
        ++from;
    std::memcpy(dst, text, head);
    std::memcpy(dst + head, "...", 3);
    std::memcpy(dst + head + 3, text + from, len - from);
    size_t n = head + 3 + (len - from);
    dst[n] = 0;
    return n;
}

// Bounded copy (as KLT_StrCopy) whose ASCII letters are upper-cased.
inline size_t KLT_StrCopyToUpper(char *dst, const char *src, size_t size)
{
    size_t len = KLT_StrCopy(dst, src, size);
    if (dst && size)
        KLT_StrToUpper(dst);
    return len;
}
