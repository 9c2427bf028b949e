/*
 * Collects labelled values and legend rows, then draws them in one go as a line chart with a
 * title, grid, axes and an optional legend box. Nothing reaches the page until the chart is
 * closed, because the block height, the value range and the label widths depend on everything
 * added before. Closing asks the document for a block of the computed height, draws downwards from
 * its top, and tells the document where the block ended. After that the chart takes no more input.
 */
#include "KLT_PdfLineChart.h"

#include "KLT_PdfDraw.h"
#include "KLT_Text.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

constexpr float kTitleSize = 11.0f;
constexpr float kAxisSize = 7.0f;
constexpr float kLegendSize = 8.0f;
constexpr float kXLabelSpace = 16.0f;
constexpr int kYSteps = 4;
constexpr KLT_PdfColor kTitleText{0.125f, 0.25f, 0.375f};
constexpr KLT_PdfColor kGrid{0.88f, 0.88f, 0.88f};
constexpr KLT_PdfColor kAxis{0.55f, 0.55f, 0.55f};
constexpr KLT_PdfColor kLine{0.20f, 0.45f, 0.70f};
constexpr KLT_PdfColor kLegendBack{0.96f, 0.96f, 0.96f};

} // namespace

// A height of 0 stands for 100 points. Without a document the chart is marked invalid, and adding
// and closing return 0.
KLT_PdfLineChart::KLT_PdfLineChart(KLT_PdfDocument *document, const char *title, KLT_U32 height)
    : m_document(document), m_height(height ? height : 100)
{
    KLT_StrCopy(m_title, title, sizeof(m_title));
    m_nValid = document ? 1 : 0;
}

KLT_PdfLineChart::~KLT_PdfLineChart() = default;

void KLT_PdfLineChart::SetYLabelsSuffix(const char *suffix)
{
    KLT_StrCopy(m_yLabelsSuffix, suffix, sizeof(m_yLabelsSuffix));
}

int KLT_PdfLineChart::AddLegendField(const char *caption, const char *text)
{
    if (m_closed || !m_document)
        return 0;
    auto *field = new (std::nothrow) tagKLT_PDF_LEGEND_FIELD{};
    if (!field)
        return 0;
    KLT_StrCopy(field->caption, caption, sizeof(field->caption));
    KLT_StrCopy(field->text, text, sizeof(field->text));
    return m_legend.Append(field);
}

int KLT_PdfLineChart::AddValue(double value, const char *label)
{
    // NaN and infinities are refused here, so the minimum and maximum taken in Close() and the
    // positions derived from them start from finite numbers.
    if (m_closed || !m_document || !std::isfinite(value))
        return 0;
    return m_values.AddItemToTail(value, label ? label : "");
}

int KLT_PdfLineChart::Close()
{
    if (m_closed || !m_document || !m_document->IsReady())
        return 0;
    // Set before the block is placed, so a failed placement isn't tried again. A document that
    // wasn't ready returned earlier and leaves the chart open.
    m_closed = 1;

    const float lineHeight = static_cast<float>(m_legendLineHeight);
    const float contentWidth = m_document->GetContentWidth();
    float plotHeight = static_cast<float>(m_height);
    // Keeps the block within one page. At this limit the body is maxPlot + 16 + 6, so with the top
    // margin and title the block ends 2 points short of the content height.
    float maxPlot = m_document->GetContentHeight() - m_marginTop - m_titleHeight - kXLabelSpace - 8;
    if (plotHeight > maxPlot)
        plotHeight = maxPlot;
    float legendWidth = static_cast<float>(m_legendWidth);
    if (legendWidth > contentWidth / 2)
        legendWidth = contentWidth / 2;
    float legendHeight = m_legend.Count() ? lineHeight * static_cast<float>(m_legend.Count()) + 8 : 0.0f;
    // The legend may reach down beside the x labels but no further, so it can't make the body
    // taller than the largest plot does.
    if (legendHeight > maxPlot + kXLabelSpace)
        legendHeight = maxPlot + kXLabelSpace;
    const float body = std::max(plotHeight + kXLabelSpace, legendHeight) + 6;

    KLT_PdfPage *page = m_document->PlaceBlock(m_marginTop + m_titleHeight + body);
    if (!page)
        return 0;
    HPDF_Page h = page->GetHandle();
    // The top margin separates the chart from content above it, so it is dropped on a page that
    // has none yet, though the height asked for includes it.
    float top = page->GetCursor() - (page->IsUsed() ? static_cast<float>(m_marginTop) : 0.0f);
    const float left = m_document->GetContentLeft();
    HPDF_Font font = m_document->GetDefaultFont();
    HPDF_Font captionFont = m_document->GetCaptionFont();

    HPDF_Page_SetRGBFill(h, kTitleText.r, kTitleText.g, kTitleText.b);
    KLT_PdfDrawText(h, captionFont, kTitleSize, left, top - 14.0f,
                    KLT_PdfFitText(captionFont, kTitleSize, m_title, contentWidth));
    // Text is painted in the fill colour, so black must be back before the axis labels are drawn.
    HPDF_Page_SetRGBFill(h, 0, 0, 0);
    top -= static_cast<float>(m_titleHeight);

    // Value range.
    std::vector<double> values;
    std::vector<const char *> labels;
    for (auto *it = m_values.GetHead(); it; it = it->next) {
        values.push_back(it->GetValue());
        labels.push_back(it->GetName() ? it->GetName() : "");
    }
    double lo = m_minValue, hi = m_maxValue;
    // The preset range counts only when it is finite and its maximum is above its minimum;
    // otherwise the data sets the range. Writing the test as !(hi > lo) also catches NaN.
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) {
        lo = hi = values.empty() ? 0.0 : values[0];
        for (double v : values) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // Equal values would make the range zero and yOf() divide by it. Values that are all 5 get
        // the range 5 to 6, and no values at all get 0 to 1.
        if (!(hi > lo))
            hi = lo + 1.0;
    }
    const double step = (hi - lo) / kYSteps;
    // The decimals follow the step so that neighbouring labels differ: 0 to 100 has step 25 and
    // shows none, 0 to 10 has step 2.5 and shows one, 0 to 1 has step 0.25 and shows two.
    const char *format = step >= 10.0 ? "%.0f%s" : step >= 1.0 ? "%.1f%s" : "%.2f%s";
    std::vector<std::string> yLabels;
    float yLabelWidth = 0;
    for (int i = 0; i <= kYSteps; ++i) {
        yLabels.push_back(KLT_PdfFormat(format, lo + step * i, KLT_PdfCleanText(m_yLabelsSuffix).c_str()));
        yLabelWidth = std::max(yLabelWidth, KLT_PdfTextWidth(font, kAxisSize, yLabels.back()));
    }
    // A long suffix can't take more than a quarter of the width from the plot; labels wider than
    // this are cut when drawn.
    yLabelWidth = std::min(yLabelWidth, contentWidth / 4);

    // Plot area.
    const float plotLeft = left + yLabelWidth + 6;
    // With a content width of 500 and a legend of 150, the plot ends 334 points from the left: 12
    // points of gap and 4 of padding come off as well.
    const float plotRight = left + contentWidth - (m_legend.Count() ? legendWidth + 12 : 0.0f) - 4;
    const float plotTop = top - 4;
    const float plotBottom = plotTop - plotHeight;
    const float plotWidth = plotRight - plotLeft;

    for (int i = 0; i <= kYSteps; ++i) {
        float y = plotBottom + plotHeight * static_cast<float>(i) / kYSteps;
        // The lowest step gets a label but no grid line, as the x axis is drawn there.
        if (i > 0)
            KLT_PdfLine(h, plotLeft, y, plotRight, y, kGrid, 0.4f);
        KLT_PdfDrawTextRight(h, font, kAxisSize, plotLeft - 4, y - 2.5f,
                             KLT_PdfFitText(font, kAxisSize, yLabels[static_cast<size_t>(i)].c_str(), yLabelWidth));
    }
    KLT_PdfLine(h, plotLeft, plotBottom, plotRight, plotBottom, kAxis, 0.6f);
    KLT_PdfLine(h, plotLeft, plotBottom, plotLeft, plotTop, kAxis, 0.6f);

    const size_t n = values.size();
    auto xOf = [&](size_t i) {
        // A single value sits in the middle, which also avoids dividing by n - 1 = 0.
        return n == 1 ? plotLeft + plotWidth / 2 : plotLeft + plotWidth * static_cast<float>(i) / static_cast<float>(n - 1);
    };
    auto yOf = [&](double v) {
        double t = (v - lo) / (hi - lo);
        // With a preset range values may lie outside it. They are held at the edge: 15 in a range
        // of 0 to 10 is drawn at the top of the plot.
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        return plotBottom + plotHeight * static_cast<float>(t);
    };
    if (n > 0 && plotWidth > 0) {
        HPDF_Page_SetRGBStroke(h, kLine.r, kLine.g, kLine.b);
        HPDF_Page_SetLineWidth(h, 1.2f);
        HPDF_Page_SetLineJoin(h, HPDF_ROUND_JOIN);
        if (n > 1) {
            HPDF_Page_MoveTo(h, xOf(0), yOf(values[0]));
            for (size_t i = 1; i < n; ++i)
                HPDF_Page_LineTo(h, xOf(i), yOf(values[i]));
            HPDF_Page_Stroke(h);
        }
        // Beyond 60 points the line stands alone. A single value has no line, so its dot is all
        // that shows it.
        if (n <= 60) {
            HPDF_Page_SetRGBFill(h, kLine.r, kLine.g, kLine.b);
            for (size_t i = 0; i < n; ++i) {
                HPDF_Page_Circle(h, xOf(i), yOf(values[i]), 1.8f);
                HPDF_Page_Fill(h);
            }
            HPDF_Page_SetRGBFill(h, 0, 0, 0);
        }
        HPDF_Page_SetRGBStroke(h, 0, 0, 0);

        // Point labels: as many as fit, evenly spread, first and last included.
        const float slot = 72.0f;
        size_t shown = std::max<size_t>(1, static_cast<size_t>(plotWidth / slot));
        shown = std::min(shown, n);
        for (size_t k = 0; k < shown; ++k) {
            // With 10 values and room for 4 labels, k * 9 / 3 picks the points 0, 3, 6 and 9. When
            // only one label fits, the last point gets it, and the division by shown - 1 = 0 is
            // avoided.
            size_t i = shown == 1 ? (n == 1 ? 0 : n - 1) : k * (n - 1) / (shown - 1);
            std::string text = KLT_PdfFitText(font, kAxisSize, labels[i], slot - 6);
            float w = KLT_PdfTextWidth(font, kAxisSize, text);
            float x = xOf(i) - w / 2;
            // Centred labels at either end would stick out. The left one may reach under the y
            // labels, and the right limit is applied last, so it wins if both apply.
            x = std::max(x, plotLeft - yLabelWidth);
            x = std::min(x, plotRight - w);
            KLT_PdfDrawText(h, font, kAxisSize, x, plotBottom - 10, text);
        }
    }

    // Legend box on the right.
    if (m_legend.Count()) {
        const float boxLeft = left + contentWidth - legendWidth;
        KLT_PdfFillRect(h, boxLeft, plotTop - legendHeight, legendWidth, legendHeight, kLegendBack);
        float y = plotTop - 4 - lineHeight + 3;
        const float captionWidth = legendWidth * 0.45f;
        for (auto *it = m_legend.GetHead(); it; it = it->next) {
            // Rows are dropped once their baseline would fall below the box, which happens when
            // the legend height was capped above.
            if (y < plotTop - legendHeight + 2)
                break;
            const tagKLT_PDF_LEGEND_FIELD *f = it->GetValue();
            std::string caption = KLT_PdfFitText(captionFont, kLegendSize, f->caption, captionWidth - 8);
            KLT_PdfDrawText(h, captionFont, kLegendSize, boxLeft + 6, y, caption);
            KLT_PdfDrawText(h, font, kLegendSize, boxLeft + captionWidth, y,
                            KLT_PdfFitText(font, kLegendSize, f->text, legendWidth - captionWidth - 6));
            y -= lineHeight;
        }
    }
    // The title height is already off top, so this is the lower edge of the body plus the bottom
    // margin, which the height asked of PlaceBlock() did not include.
    m_document->EndBlock(top - body - static_cast<float>(m_marginBottom));
    return m_document->IsReady();
}
