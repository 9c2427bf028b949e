/*
 * Turns untrusted-length text and plain numbers into strings a PDF page can show, and draws them
 * with simple shapes through libharu. Text goes through cleaning first, since measuring, cutting
 * and drawing all work on its result. Cutting measures candidate strings until the longest one
 * that fits is found. The shape helpers put the page's colour back to black after use, while the
 * formatters share one C locale so that numbers look the same under every process locale.
 */
#include "KLT_PdfDraw.h"

#include "KLT_OutputFormat.h"
#include "KLT_Text.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <vector>

namespace {

constexpr const char *kReplacement = "\xEF\xBF\xBD";
constexpr const char *kEllipsis = "\xE2\x80\xA6";

// Created on the first call and kept for the life of the process. It is null when newlocale fails,
// so the caller checks it before switching.
locale_t CLocale()
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

} // namespace

std::string KLT_PdfCleanText(const char *text)
{
    std::string out;
    if (!text)
        return out;
    size_t n = std::strlen(text);
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        KLT_U32 cp = 0;
        size_t len = KLT_Utf8Decode(text + i, n - i, &cp);
        // An undecodable byte gives one replacement character and a step of a single byte, so
        // decoding can pick up again at the next valid sequence.
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        if (cp < 0x20 || cp == 0x7F || cp == 0x2028 || cp == 0x2029)
            out += ' ';
        else if ((cp >= 0x80 && cp < 0xA0) || cp >= 0xFFFE || KLT_IsBidiControl(cp) || KLT_IsInvisibleFormat(cp))
            out += kReplacement;
        else
            out.append(text + i, len);
        i += len;
    }
    return out;
}

float KLT_PdfTextWidth(HPDF_Font font, float size, const std::string &text)
{
    if (!font || text.empty())
        return 0.0f;
    HPDF_TextWidth w = HPDF_Font_TextWidth(font, reinterpret_cast<const HPDF_BYTE *>(text.data()),
                                           static_cast<HPDF_UINT>(text.size()));
    // libharu gives widths in thousandths of the font size: a width of 5000 at size 7 is 35
    // points.
    return static_cast<float>(w.width) * size / 1000.0f;
}

namespace {

// The largest k in [1, most] for which fits(k) holds, fits holding for every smaller k too; 0
// when it holds for none.
template <class Fits> size_t Largest(size_t most, Fits fits)
{
    size_t lo = 0, hi = most;
    while (lo < hi) {
        // Rounding up is what ends the loop: with lo 0 and hi 1 it tests 1, where rounding down
        // would test 0 and leave lo unchanged forever. It also means that fits(0) is never asked.
        size_t mid = (lo + hi + 1) / 2;
        if (fits(mid))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

} // namespace

std::string KLT_PdfFitText(HPDF_Font font, float size, const char *text, float width, int middle)
{
    std::string clean = KLT_PdfCleanText(text);
    auto fits = [&](const std::string &candidate) { return KLT_PdfTextWidth(font, size, candidate) <= width; };
    if (fits(clean))
        return clean;
    // Character boundaries of the clean text (valid UTF-8 by now), and its end.
    std::vector<size_t> bounds;
    // Continuation bytes (10xxxxxx) are skipped, so a cut can't split a character. "aéb" gives 0,
    // 1, 3 and then the end, 4.
    for (size_t i = 0; i < clean.size(); ++i)
        if ((static_cast<unsigned char>(clean[i]) & 0xC0) != 0x80)
            bounds.push_back(i);
    const size_t count = bounds.size();
    bounds.push_back(clean.size());
    // A path keeps the name it ends with, which tells it from the paths beside it: whole, with
    // as much of the path's start as fits before it; or, when the name alone is too long, its
    // own start and end after "…/".
    const size_t slash = clean.rfind('/');
    // Left out are "/name", which has no directory to shorten, and a path ending in a slash, which
    // has no last name.
    if (middle && clean[0] == '/' && slash > 0 && slash + 1 < clean.size()) {
        const std::string name = clean.substr(slash);
        if (fits(kEllipsis + name)) {
            const auto before = std::lower_bound(bounds.begin(), bounds.end(), slash) - bounds.begin();
            auto keep = [&](size_t k) { return clean.substr(0, bounds[k]) + kEllipsis + name; };
            // A result of 0 is still usable here: keep(0) is the ellipsis and the name, which was
            // just found to fit.
            return keep(Largest(static_cast<size_t>(before), [&](size_t k) { return fits(keep(k)); }));
        }
        const std::string lead = std::string(kEllipsis) + "/";
        const float room = width - KLT_PdfTextWidth(font, size, lead);
        // The name is passed without its slash, so the inner call can't take the path branch again
        // and the recursion ends after one level.
        const std::string cut = room > 0 ? KLT_PdfFitText(font, size, name.c_str() + 1, room, 1) : std::string();
        // An empty cut or a bare ellipsis shows nothing of the name; the whole path is then cut in
        // the middle below.
        if (cut.size() > std::strlen(kEllipsis))
            return lead + cut;
    }
    // k characters of the text kept beside the ellipsis: the first k, or the first (k + 1) / 2
    // and the last k / 2.
    auto candidate = [&](size_t k) {
        if (!middle)
            return clean.substr(0, bounds[k]) + kEllipsis;
        // For k = 5 the head gets 3 and the tail 2, so "abcdefgh" becomes "abc…gh". With k = 1 the
        // tail is 0 and bounds[count], the end of the text, yields an empty tail.
        size_t head = (k + 1) / 2, tail = k / 2;
        return clean.substr(0, bounds[head]) + kEllipsis + clean.substr(bounds[count - tail]);
    };
    // The largest k below the full length that fits.
    if (size_t k = Largest(count ? count - 1 : 0, [&](size_t n) { return fits(candidate(n)); }))
        return candidate(k);
    std::string ellipsis = kEllipsis;
    return fits(ellipsis) ? ellipsis : std::string();
}

// The text takes the page's current fill colour, so a caller wanting another colour sets it before
// and resets it after.
void KLT_PdfDrawText(HPDF_Page page, HPDF_Font font, float size, float x, float y, const std::string &text)
{
    if (text.empty())
        return;
    HPDF_Page_BeginText(page);
    HPDF_Page_SetFontAndSize(page, font, size);
    HPDF_Page_TextOut(page, x, y, text.c_str());
    HPDF_Page_EndText(page);
}

void KLT_PdfDrawTextRight(HPDF_Page page, HPDF_Font font, float size, float x, float y, const std::string &text)
{
    KLT_PdfDrawText(page, font, size, x - KLT_PdfTextWidth(font, size, text), y, text);
}

void KLT_PdfFillRect(HPDF_Page page, float x, float y, float w, float h, KLT_PdfColor color)
{
    // The colour has to come before the rectangle: once a path is begun, libharu accepts no colour
    // change until it is painted.
    HPDF_Page_SetRGBFill(page, color.r, color.g, color.b);
    HPDF_Page_Rectangle(page, x, y, w, h);
    HPDF_Page_Fill(page);
    HPDF_Page_SetRGBFill(page, 0, 0, 0);
}

void KLT_PdfStrokeRect(HPDF_Page page, float x, float y, float w, float h, KLT_PdfColor color, float lineWidth)
{
    // Unlike the colour, the line width stays set on the page, so later strokes must set their
    // own.
    HPDF_Page_SetLineWidth(page, lineWidth);
    HPDF_Page_SetRGBStroke(page, color.r, color.g, color.b);
    HPDF_Page_Rectangle(page, x, y, w, h);
    HPDF_Page_Stroke(page);
    HPDF_Page_SetRGBStroke(page, 0, 0, 0);
}

void KLT_PdfLine(HPDF_Page page, float x1, float y1, float x2, float y2, KLT_PdfColor color, float lineWidth)
{
    HPDF_Page_SetLineWidth(page, lineWidth);
    HPDF_Page_SetRGBStroke(page, color.r, color.g, color.b);
    HPDF_Page_MoveTo(page, x1, y1);
    HPDF_Page_LineTo(page, x2, y2);
    HPDF_Page_Stroke(page);
    HPDF_Page_SetRGBStroke(page, 0, 0, 0);
}

std::string KLT_PdfVFormat(const char *format, va_list args)
{
    if (!format)
        return std::string();
    locale_t c = CLocale();
    // uselocale switches the calling thread only, so other threads keep their locale. The old one
    // is put back before returning.
    locale_t old = c ? uselocale(c) : static_cast<locale_t>(nullptr);
    char buffer[4096];
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets the copy and args stays fresh
    // for a second pass.
    va_copy(copy, args);
    int n = std::vsnprintf(buffer, sizeof(buffer), format, copy);
    va_end(copy);
    std::string out;
    if (n >= 0 && static_cast<size_t>(n) < sizeof(buffer)) {
        out.assign(buffer, static_cast<size_t>(n));
    } else if (n >= 0) {
        // The buffer was too small, but n is the full length. For 5000 characters the string grows
        // to 5001 to hold the terminator, then is trimmed to 5000. A negative n, an encoding
        // error, leaves the result empty.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<size_t>(n));
    }
    if (c)
        uselocale(old);
    return out;
}

std::string KLT_PdfFormat(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out = KLT_PdfVFormat(format, args);
    va_end(args);
    return out;
}

std::string KLT_PdfFormatValue(KLT_U32 units, double value)
{
    if (units == 3) {
        static const char *const kUnits[] = {"Bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
        if (value < 1024.0)
            return KLT_PdfFormat("%.0f Bytes", value);
        int u = 0;
        // 1572864 is divided twice and gives "1.50 MB". The bound on u stops at the last unit, so
        // larger values just grow as EB.
        while (value >= 1024.0 && u < 6) {
            value /= 1024.0;
            ++u;
        }
        return KLT_PdfFormat("%.2f %s", value, kUnits[u]);
    }
    if (units == 1) {
        std::string digits = KLT_PdfFormat("%.0f", value);
        // A minus sign isn't counted as a digit, so -123456 becomes "-123,456" and -123 gets no
        // comma after its sign.
        size_t start = !digits.empty() && digits[0] == '-' ? 1 : 0;
        // Working from the right keeps the positions still to come valid: "1234567" becomes
        // "1234,567", then "1,234,567".
        for (size_t i = digits.size(); i > start + 3; i -= 3)
            digits.insert(i - 3, ",");
        return digits;
    }
    return KLT_PdfFormat("%.2f", value);
}
