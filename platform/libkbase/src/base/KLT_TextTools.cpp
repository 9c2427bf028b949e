/*
 * Shortens names, splits tokens off a text, replaces unwanted characters in file names and turns
 * version text into a number. Short names are measured in characters, found by their UTF-8 lead
 * bytes, so that a cut does not fall inside one. The two token readers keep no state of their own:
 * the caller's *pos carries the place from one call to the next.
 */
#include "KLT_TextTools.h"

#include "KLT_OutputFormat.h"
#include "KLT_Text.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Byte offsets of every character start of `text`, plus the end.
std::vector<size_t> CharStarts(const char *text, size_t len)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < len; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    // The end offset makes starts[n] valid for n equal to the character count, and the count
    // itself is size() - 1, 0 for an empty text.
    starts.push_back(len);
    return starts;
}

} // namespace

KLT_U32 KLT_BuildShortName(const char *text, KLT_U32 max_chars, char *buffer, KLT_U32 size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    if (!text)
        return 0;
    size_t len = std::strlen(text);
    std::vector<size_t> starts = CharStarts(text, len);
    size_t chars = starts.size() - 1;
    std::string out;
    // Below 5 characters there is no room for "..." with text on both sides, so the text is simply
    // cut.
    if (chars <= max_chars || max_chars < 5) {
        size_t keep = chars <= max_chars ? chars : max_chars;
        out.assign(text, starts[keep]);
    } else {
        size_t room = max_chars - 3;
        // The head gets the odd character. With max_chars 10, room is 7, head 4 and tail 3:
        // "abcdefghijklmnop" becomes "abcd...nop".
        size_t head = (room + 1) / 2;
        size_t tail = room - head;
        out.assign(text, starts[head]);
        out += "...";
        out.append(text + starts[chars - tail], len - starts[chars - tail]);
    }
    return static_cast<KLT_U32>(KLT_StrCopy(buffer, out.c_str(), size));
}

int KLT_GetToken1(const char *text, KLT_U32 *pos, char *token, KLT_U32 size)
{
    if (token && size)
        token[0] = 0;
    if (!text || !pos)
        return 0;
    size_t len = std::strlen(text);
    size_t i = *pos;
    if (i > len)
        i = len;
    while (i < len && IsBlank(text[i]))
        ++i;
    size_t start = i;
    while (i < len && !IsBlank(text[i]))
        ++i;
    *pos = static_cast<KLT_U32>(i);
    // *pos has already moved past the token, so one too long for the buffer is skipped by the next
    // call. The return value 0 covers both this case and the end of the text.
    size_t n = i - start;
    if (n == 0 || !token || n >= size)
        return 0;
    std::memcpy(token, text + start, n);
    token[n] = 0;
    return 1;
}

int KLT_GetToken2(const char *text, KLT_U32 *pos, char delimiter, char *token, KLT_U32 size)
{
    if (token && size)
        token[0] = 0;
    if (!text || !pos)
        return 0;
    size_t len = std::strlen(text);
    size_t i = *pos;
    // A delimiter at the very end yields no empty last token: "a," gives "a" and then 0, while
    // "a,,b" gives "a", "" and "b".
    if (i >= len)
        return 0;
    size_t start = i;
    while (i < len && text[i] != delimiter)
        ++i;
    size_t end = i;
    *pos = static_cast<KLT_U32>(i < len ? i + 1 : i);
    // Trimming moves the token's bounds alone; *pos was set from the untrimmed end and already
    // stands behind the delimiter.
    while (start < end && IsBlank(text[start]))
        ++start;
    while (end > start && IsBlank(text[end - 1]))
        --end;
    size_t n = end - start;
    if (!token || n >= size)
        return 0;
    std::memcpy(token, text + start, n);
    token[n] = 0;
    return 1;
}

int KLT_NormalizeFileName(char *name, KLT_U32 size)
{
    if (!name || size == 0)
        return 0;
    // The caller's buffer may be unterminated; this bounds the copy that follows.
    name[size - 1] = 0;
    std::string before(name);
    std::string s;
    s.reserve(before.size());
    for (size_t i = 0; i < before.size();) {
        unsigned char u = static_cast<unsigned char>(before[i]);
        KLT_U32 cp = u;
        size_t len = u < 0x80 ? 1 : KLT_Utf8Decode(before.c_str() + i, before.size() - i, &cp);
        if (len == 0) {
            s += before[i++]; // not UTF-8: the byte stays
            continue;
        }
        const bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
        // A replaced character becomes a single '_' however many bytes it had, so this step does
        // not lengthen the name.
        if (control || KLT_IsUnicodeLineEnd(cp) || KLT_IsBidiControl(cp) || KLT_IsInvisibleFormat(cp) ||
            (cp < 0x80 && std::strchr("/\\:*?\"<>|", u)))
            s += '_';
        else
            s.append(before, i, len);
        i += len;
    }
    // Runs before the leading characters are replaced, so a name of spaces alone becomes empty and
    // ends up as "_".
    while (!s.empty() && (s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    size_t lead = 0;
    while (lead < s.size() && (s[lead] == ' ' || s[lead] == '-'))
        s[lead++] = '_';
    if (s.empty() || s == "." || s == "..")
        s = "_";
    KLT_StrCopy(name, s.c_str(), size);
    // 1 means that the name was fine as given. "a:b?.txt " becomes "a_b_.txt" and returns 0.
    return s == before ? 1 : 0;
}

// Packs up to three numbers into one that compares in version order: "1.2.3" gives 1002003.
// Reading stops at the first character that is neither digit nor dot, so "1.2-rc" gives 1002000.
KLT_U32 KLT_GetAbsVersion(const char *version)
{
    if (!version)
        return 0;
    // With these caps the largest result is 4293999999, which still fits in 32 bits.
    static const KLT_U32 caps[3] = {4293, 999, 999};
    static const KLT_U32 scale[3] = {1000000, 1000, 1};
    KLT_U32 parts[3] = {};
    size_t part = 0;
    for (const char *p = version; *p && part < 3; ++p) {
        if (*p == '.') {
            ++part;
        } else if (*p >= '0' && *p <= '9') {
            // Holding the part at cap + 1 after each digit keeps a long run of digits from
            // overflowing.
            parts[part] = std::min<KLT_U32>(parts[part] * 10 + static_cast<KLT_U32>(*p - '0'), caps[part] + 1);
        } else {
            break;
        }
    }
    KLT_U32 value = 0;
    for (size_t i = 0; i < 3; ++i)
        value += std::min(parts[i], caps[i]) * scale[i];
    return value;
}
