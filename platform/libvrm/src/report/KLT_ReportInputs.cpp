/*
 * Joins the names of an input list with semicolons, skipping empty ones, and fits the result into
 * two caller buffers, each of them optional. A signature that has to be cut ends in a hash of the
 * whole text, so that long lists with the same start still differ. The description is shortened by
 * characters through KLT_BuildShortName and carries no hash.
 */
#include "KLT_ReportInputs.h"

#include "KLT_Text.h"
#include "KLT_TextTools.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <xxhash.h>

namespace {

// Length of the longest start of text[0, len) that ends on a character boundary.
size_t CharBoundary(const char *text, size_t len)
{
    // Bytes of the form 10xxxxxx continue a UTF-8 character. For the bytes 61 C3 A9 and len 2,
    // text[2] is A9, so the cut moves back to 1. text[len] must be readable.
    while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80)
        --len;
    return len;
}

} // namespace

void KLT_BuildInputTexts(const KLT_List<KLT_U32> *inputs, char *signature, KLT_U32 signature_size,
                         char *description, KLT_U32 description_size)
{
    std::string joined;
    if (inputs) {
        for (const auto *item = inputs->GetHead(); item; item = item->next) {
            const char *path = item->GetName();
            if (!path || !path[0])
                continue;
            if (!joined.empty())
                joined += "; ";
            joined += path;
        }
    }
    if (signature && signature_size) {
        if (joined.size() < signature_size) {
            KLT_StrCopy(signature, joined.c_str(), signature_size);
        } else {
            char tail[24];
            std::snprintf(tail, sizeof tail, " #%016" PRIx64,
                          static_cast<uint64_t>(XXH64(joined.data(), joined.size(), 0)));
            // For a size of 260 the tail takes 18 bytes, which leaves 259 - 18 = 241 for the start
            // of the text.
            size_t room = signature_size - 1 > std::strlen(tail) ? signature_size - 1 - std::strlen(tail) : 0;
            size_t keep = CharBoundary(joined.c_str(), room);
            std::string text = joined.substr(0, keep) + tail;
            KLT_StrCopy(signature, text.c_str(), signature_size);
        }
    }
    if (description && description_size) {
        if (joined.size() < description_size) {
            KLT_StrCopy(description, joined.c_str(), description_size);
            return;
        }
        // Shortened by characters until the text fits the bytes there are.
        std::string shortened(joined.size() + 1, '\0');
        KLT_U32 chars = description_size - 1;
        for (;;) {
            KLT_U32 n = KLT_BuildShortName(joined.c_str(), chars, shortened.data(), static_cast<KLT_U32>(shortened.size()));
            if (n < description_size || chars <= 5)
                break;
            // With size 260 and n 300 the excess is 41, so chars falls from 259 to 218. It shrinks
            // on every round and stops at 5, so the loop ends.
            KLT_U32 excess = n - (description_size - 1);
            chars = chars > excess + 5 ? chars - excess : 5;
        }
        KLT_StrCopy(description, shortened.c_str(), description_size);
    }
}
