// Drawing helpers shared by the PDF document, tables and charts.
#pragma once

#include "KLT_Types.h"

#include <hpdf.h>

#include <cstdarg>
#include <string>

// Page geometry, in points.
inline constexpr float KLT_PDF_MARGIN = 36.0f;
inline constexpr float KLT_PDF_CONTENT_TOP_GAP = 66.0f; // from the top edge to the content area
inline constexpr float KLT_PDF_CONTENT_BOTTOM = 52.0f;  // from the bottom edge to the content area

struct KLT_PdfColor
{
    float r, g, b;
};

// A text that the UTF-8 font encoder accepts: invalid UTF-8, C1 controls, U+FFFE, U+FFFF,
// characters beyond the basic plane, the bidirectional formatting and the invisible format
// characters become U+FFFD, C0 controls and the line and paragraph separators a blank.
std::string KLT_PdfCleanText(const char *text);

// Width in points of an already clean text.
float KLT_PdfTextWidth(HPDF_Font font, float size, const std::string &text);

// The clean text, cut with an ellipsis so that it fits the width (empty when nothing fits):
// at the end, or with middle set in the middle, so that the start and the end of a long text
// both stay. A path ("/" first) with middle set keeps its last name whole after as much of its
// start as fits ("/srv/da…/leaf.txt"), or, when the name alone is too long, the start and the
// end of the name ("…/A31aaa…aaa.txt"): rows of paths side by side stay apart.
std::string KLT_PdfFitText(HPDF_Font font, float size, const char *text, float width, int middle = 0);

// Draws an already clean text with its baseline at y.
void KLT_PdfDrawText(HPDF_Page page, HPDF_Font font, float size, float x, float y, const std::string &text);
// Same, ending at x.
void KLT_PdfDrawTextRight(HPDF_Page page, HPDF_Font font, float size, float x, float y, const std::string &text);

void KLT_PdfFillRect(HPDF_Page page, float x, float y, float w, float h, KLT_PdfColor color);
void KLT_PdfStrokeRect(HPDF_Page page, float x, float y, float w, float h, KLT_PdfColor color, float lineWidth);
void KLT_PdfLine(HPDF_Page page, float x1, float y1, float x2, float y2, KLT_PdfColor color, float lineWidth);

// printf into a string with the C locale, whatever the process locale is.
std::string KLT_PdfVFormat(const char *format, va_list args);
std::string KLT_PdfFormat(const char *format, ...) KLT_PRINTF_FORMAT(1, 2);

// A value as a legend shows it: units 3 a byte size ("1.50 MB"), 1 a grouped count
// ("12,345"), anything else a number with two decimals.
std::string KLT_PdfFormatValue(KLT_U32 units, double value);
