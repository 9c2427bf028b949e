/*
 * Collects named values and, on Close, draws them into a PDF document as one block: a title, a pie
 * on the left and a legend on the right. AddValue only stores records; layout and drawing wait for
 * Close, because the slice count, the legend height and the shares depend on the whole set. Close
 * turns the records into slices, merges those beyond the legend's limit into one grey slice, asks
 * the document for a page with enough room and draws there. Closing works once, and values are
 * refused afterwards.
 */
#include "KLT_PdfPieChart.h"

#include "KLT_PdfDraw.h"
#include "KLT_Text.h"

#include <cmath>
#include <new>
#include <vector>

namespace {

constexpr float kDefaultDiameter = 150.0f;
constexpr float kLegendSize = 8.0f;
constexpr float kTitleSize = 11.0f;
constexpr double kPi = 3.14159265358979323846;
constexpr KLT_PdfColor kTitleText{0.125f, 0.25f, 0.375f};
constexpr KLT_PdfColor kOthers{0.70f, 0.70f, 0.70f};
constexpr KLT_PdfColor kPalette[] = {
    {0.27f, 0.51f, 0.71f}, {0.94f, 0.55f, 0.20f}, {0.35f, 0.66f, 0.35f}, {0.84f, 0.29f, 0.29f},
    {0.58f, 0.44f, 0.72f}, {0.55f, 0.37f, 0.31f}, {0.89f, 0.47f, 0.76f}, {0.74f, 0.74f, 0.13f},
    {0.09f, 0.75f, 0.81f}, {0.68f, 0.78f, 0.91f}, {1.00f, 0.73f, 0.47f}, {0.60f, 0.87f, 0.54f},
};
constexpr size_t kPaletteSize = sizeof(kPalette) / sizeof(kPalette[0]);

struct Slice
{
    std::string label;
    double value;
    KLT_PdfColor color;
};

// A filled sector from angle a0 to a1 (radians, counter-clockwise from the x axis).
void DrawSector(HPDF_Page page, float cx, float cy, float r, double a0, double a1, KLT_PdfColor color)
{
    // White outlines leave thin gaps between neighbouring sectors. The path runs from the centre
    // to the start of the arc, along the arc, and is closed back to the centre.
    HPDF_Page_SetRGBFill(page, color.r, color.g, color.b);
    HPDF_Page_SetRGBStroke(page, 1, 1, 1);
    HPDF_Page_SetLineWidth(page, 0.5f);
    HPDF_Page_MoveTo(page, cx, cy);
    HPDF_Page_LineTo(page, cx + r * static_cast<float>(std::cos(a0)), cy + r * static_cast<float>(std::sin(a0)));
    // One Bezier curve follows a circle closely for up to a quarter turn, so longer arcs are
    // split: a sweep of 0.75 pi gives ceil(1.5) = 2 curves of 0.375 pi.
    int segments = static_cast<int>(std::ceil((a1 - a0) / (kPi / 2)));
    // A zero sweep rounds to no segments, and the step below would divide by zero.
    if (segments < 1)
        segments = 1;
    double step = (a1 - a0) / segments;
    for (int i = 0; i < segments; ++i) {
        double s = a0 + i * step, e = s + step;
        // Distance of the control points from the arc's ends along the tangents, 4/3 tan(angle/4)
        // times the radius; for a quarter turn about 0.552 r.
        double k = 4.0 / 3.0 * std::tan((e - s) / 4.0) * r;
        HPDF_Page_CurveTo(page, cx + static_cast<float>(r * std::cos(s) - k * std::sin(s)),
                          cy + static_cast<float>(r * std::sin(s) + k * std::cos(s)),
                          cx + static_cast<float>(r * std::cos(e) + k * std::sin(e)),
                          cy + static_cast<float>(r * std::sin(e) - k * std::cos(e)),
                          cx + static_cast<float>(r * std::cos(e)), cy + static_cast<float>(r * std::sin(e)));
    }
    HPDF_Page_ClosePathFillStroke(page);
    // Fill and stroke colours stay set on the page, so black is put back for whatever is drawn
    // next.
    HPDF_Page_SetRGBFill(page, 0, 0, 0);
    HPDF_Page_SetRGBStroke(page, 0, 0, 0);
}

} // namespace

KLT_PdfPieChart::KLT_PdfPieChart(KLT_PdfDocument *document, const char *title, KLT_U32 units, KLT_U32 diameter,
                                 KLT_U32 indent)
    : m_document(document), m_units(units), m_diameter(diameter), m_indent(indent)
{
    KLT_StrCopy(m_title, title, sizeof(m_title));
    m_nValid = document ? 1 : 0;
}

KLT_PdfPieChart::~KLT_PdfPieChart() = default;

void KLT_PdfPieChart::SetValueLabel(const char *text) { KLT_StrCopy(m_valueLabel, text, sizeof(m_valueLabel)); }

int KLT_PdfPieChart::AddValue(const char *name, double value, double value2)
{
    // Negative, infinite and NaN values would spoil the total and the angles. Zero is accepted,
    // but gets neither a slice nor a legend line.
    if (m_closed || !m_document || !std::isfinite(value) || value < 0.0)
        return 0;
    auto *record = new (std::nothrow) tagKLT_PDF_CHART_VALUE{{}, value, value2};
    if (!record)
        return 0;
    KLT_StrCopy(record->name, name, sizeof(record->name));
    if (!m_values.Append(record))
        return 0;
    // Counted here so that Close knows the number of slices before it builds them.
    if (value > 0.0)
        ++m_nonZero;
    return 1;
}

int KLT_PdfPieChart::Close()
{
    if (m_closed || !m_document || !m_document->IsReady())
        return 0;
    // Set before the page is requested, so a Close that fails later cannot be repeated.
    m_closed = 1;

    const float contentWidth = m_document->GetContentWidth();
    float diameter = m_diameter ? static_cast<float>(m_diameter) : kDefaultDiameter;
    // The pie takes at most half the width and the indent at most a quarter, which keeps room for
    // the legend: with a content width of 400, at most 200 and 100.
    if (diameter > contentWidth / 2)
        diameter = contentWidth / 2;
    float indent = static_cast<float>(m_indent);
    if (indent > contentWidth / 4)
        indent = contentWidth / 4;
    const float lineHeight = static_cast<float>(m_legendLineHeight);
    const float captionHeight = m_valueLabel[0] ? lineHeight : 0.0f;

    // Legend lines: bounded by the setting and by what fits on one page beside the pie.
    float room = m_document->GetContentHeight() - m_marginTop - m_titleHeight - captionHeight - 8;
    // At least one line is kept, so that cap - 1 below cannot wrap around.
    KLT_U64 cap = m_maxLegendItems ? m_maxLegendItems : 1;
    KLT_U64 fit = room > lineHeight ? static_cast<KLT_U64>(room / lineHeight) : 1;
    if (cap > fit)
        cap = fit;

    double total = 0.0;
    for (auto *it = m_values.GetHead(); it; it = it->next)
        total += it->GetValue()->value;

    std::vector<Slice> slices;
    // When not everything fits, the last line is kept for the merged slice: 10 non-zero values
    // with a cap of 6 show 5 on their own and merge 5. With a cap of 1 all of them are merged.
    KLT_U64 shown = m_nonZero <= cap ? m_nonZero : cap - 1;
    double othersValue = 0.0;
    KLT_U64 othersCount = 0;
    for (auto *it = m_values.GetHead(); it; it = it->next) {
        const tagKLT_PDF_CHART_VALUE *v = it->GetValue();
        if (v->value <= 0.0)
            continue;
        // The first values added keep their own slices, whatever their size; there is no sorting
        // here. Colours repeat from the thirteenth slice.
        if (slices.size() < shown) {
            slices.push_back(Slice{v->name, v->value, kPalette[slices.size() % kPaletteSize]});
        } else {
            othersValue += v->value;
            ++othersCount;
        }
    }
    if (othersCount > 0)
        slices.push_back(Slice{KLT_PdfFormat("Others (%" PRIu64 ")", othersCount), othersValue, kOthers});

    const float legendHeight = captionHeight + lineHeight * static_cast<float>(slices.size());
    // The taller of pie and legend decides the height. The extra 8 points are split into 4 above
    // and 4 below, hence the top - 4 used for both.
    const float body = (legendHeight > diameter ? legendHeight : diameter) + 8;
    KLT_PdfPage *page = m_document->PlaceBlock(m_marginTop + m_titleHeight + body);
    if (!page)
        return 0;
    HPDF_Page h = page->GetHandle();
    // The top margin separates the chart from earlier content, so it is dropped on an unused page.
    float top = page->GetCursor() - (page->IsUsed() ? static_cast<float>(m_marginTop) : 0.0f);
    const float left = m_document->GetContentLeft();

    HPDF_Font captionFont = m_document->GetCaptionFont();
    HPDF_Font font = m_document->GetDefaultFont();
    HPDF_Page_SetRGBFill(h, kTitleText.r, kTitleText.g, kTitleText.b);
    KLT_PdfDrawText(h, captionFont, kTitleSize, left, top - 14.0f,
                    KLT_PdfFitText(captionFont, kTitleSize, m_title, contentWidth));
    HPDF_Page_SetRGBFill(h, 0, 0, 0);
    top -= static_cast<float>(m_titleHeight);

    const float r = diameter / 2;
    const float cx = left + indent + r;
    const float cy = top - 4 - r;
    // Without a positive value there is nothing to divide by, and an empty grey circle stands in
    // for the pie.
    if (total > 0.0) {
        double angle = kPi / 2; // from twelve o'clock, clockwise
        for (const Slice &s : slices) {
            // Angles grow counter-clockwise, so going clockwise means subtracting. A first slice
            // of 25 out of 100 sweeps pi / 2 and is drawn from 0 to pi / 2, the upper right
            // quarter.
            double sweep = s.value / total * 2 * kPi;
            if (slices.size() == 1)
                sweep = 2 * kPi;
            DrawSector(h, cx, cy, r, angle - sweep, angle, s.color);
            angle -= sweep;
        }
    } else {
        HPDF_Page_SetRGBStroke(h, 0.7f, 0.7f, 0.7f);
        HPDF_Page_SetLineWidth(h, 0.75f);
        HPDF_Page_Circle(h, cx, cy, r);
        HPDF_Page_Stroke(h);
        HPDF_Page_SetRGBStroke(h, 0, 0, 0);
    }

    // Legend: colour mark, name, value, share.
    const float legendLeft = left + indent + diameter + static_cast<float>(m_legendGap);
    const float right = left + contentWidth;
    const float shareRight = right;
    // The last 56 points hold the share and the 72 before them the value, both right-aligned; the
    // name gets what is left after the 14 points for the colour mark. With right at 550 and
    // legendLeft at 220 that is 494 - 72 - 234 = 188.
    const float valueRight = right - 56;
    const float nameWidth = valueRight - 72 - (legendLeft + 14);
    float y = top - 4;
    if (m_valueLabel[0]) {
        KLT_PdfDrawTextRight(h, captionFont, kLegendSize, valueRight, y - 9,
                             KLT_PdfFitText(captionFont, kLegendSize, m_valueLabel, 70));
        y -= captionHeight;
    }
    for (const Slice &s : slices) {
        KLT_PdfFillRect(h, legendLeft, y - 9, 8, 8, s.color);
        KLT_PdfDrawText(h, font, kLegendSize, legendLeft + 14, y - 8.5f,
                        KLT_PdfFitText(font, kLegendSize, s.label.c_str(), nameWidth));
        KLT_PdfDrawTextRight(h, font, kLegendSize, valueRight, y - 8.5f, KLT_PdfFormatValue(m_units, s.value));
        KLT_PdfDrawTextRight(h, font, kLegendSize, shareRight, y - 8.5f,
                             KLT_PdfFormat("%.2f %%", total > 0 ? s.value / total * 100.0 : 0.0));
        y -= lineHeight;
    }
    // The title height is already taken off top, so this is the lower edge of the body less the
    // bottom margin.
    m_document->EndBlock(top - body - static_cast<float>(m_marginBottom));
    return m_document->IsReady();
}
