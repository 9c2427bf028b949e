/*
 * Draws a table into a PDF document row by row, repeating the header row when it moves to a new
 * page. The state enforces the order of calls: OpenHeader, AddColumn, CloseHeader, then OpenRow,
 * the AddData calls and CloseRow for a row, and Close at the end; a call out of turn returns 0.
 * CloseHeader fixes the column widths that later rows share. Cells are buffered while a row is
 * open and drawn in CloseRow, once the document has given the row its place.
 */
#include "KLT_PdfTable.h"

#include "KLT_PdfDraw.h"
#include "KLT_Text.h"

#include <cmath>
#include <cstdarg>
#include <new>

namespace {

constexpr float kCellPad = 4.0f;
constexpr float kTextSize = 8.0f;
constexpr float kCaptionSize = 8.5f;
constexpr float kTitleSize = 11.0f;
constexpr float kMinFreeWidth = 60.0f;
constexpr KLT_PdfColor kListHeader{0.82f, 0.88f, 0.94f};
constexpr KLT_PdfColor kPlainHeader{0.90f, 0.90f, 0.90f};
constexpr KLT_PdfColor kShade{0.955f, 0.96f, 0.97f};
constexpr KLT_PdfColor kFrame{0.70f, 0.70f, 0.70f};
constexpr KLT_PdfColor kRowRule{0.86f, 0.86f, 0.86f};
constexpr KLT_PdfColor kBarBorder{0.50f, 0.63f, 0.75f};
constexpr KLT_PdfColor kBarFill{0.78f, 0.85f, 0.91f};
constexpr KLT_PdfColor kHeaderText{0.125f, 0.19f, 0.25f};
constexpr KLT_PdfColor kTitleText{0.125f, 0.25f, 0.375f};

// Indexed by level minus 3, so level 5 takes the last and largest mark.
struct StatusMark
{
    float radius;
    KLT_PdfColor color;
};

// Levels 3, 4 and 5 in rising weight.
constexpr StatusMark kStatusMarks[] = {
    {2.5f, {0.20f, 0.60f, 0.30f}},
    {3.2f, {0.95f, 0.60f, 0.10f}},
    {4.0f, {0.85f, 0.15f, 0.15f}},
};

} // namespace

KLT_PdfTable::KLT_PdfTable(KLT_PdfDocument *document, const char *title, int flag)
    : m_document(document), m_flag(flag ? 1 : 0)
{
    KLT_StrCopy(m_title, title, sizeof(m_title));
    m_nValid = document ? 1 : 0;
}

KLT_PdfTable::~KLT_PdfTable() = default;

int KLT_PdfTable::OpenHeader(KLT_U32 height)
{
    if (!m_document || m_state != Created)
        return 0;
    // Zero asks for the default of 18; other heights are held within 12 to 60, so 5 becomes 12 and
    // 80 becomes 60.
    if (height == 0)
        height = 18;
    m_headerHeight = height < 12 ? 12 : height > 60 ? 60 : height;
    m_state = HeaderOpen;
    return 1;
}

int KLT_PdfTable::AddColumn(KLT_U32 width, const char *caption)
{
    if (m_state != HeaderOpen)
        return 0;
    auto *column = new (std::nothrow) tagKLT_PDF_TABLE_DATA{KLT_PDF_CELL_COLUMN, width, 0.0, caption ? caption : ""};
    if (!column)
        return 0;
    if (!m_columns.Append(column))
        return 0;
    // Width 0 marks a free column, which shares the space the fixed ones leave.
    if (width == 0)
        ++m_freeColumns;
    else
        m_fixedWidth += width;
    return 1;
}

void KLT_PdfTable::ComputeWidths()
{
    const float available = m_document->GetContentWidth();
    float fixedScale = 1.0f;
    float freeWidth = 0.0f;
    if (m_freeColumns > 0) {
        // For example, with 500 available, 300 fixed and two free columns, the free ones get 100
        // each.
        freeWidth = (available - static_cast<float>(m_fixedWidth)) / static_cast<float>(m_freeColumns);
        if (freeWidth < kMinFreeWidth) {
            // Narrow the fixed columns so that each free one keeps a useful width.
            float room = available - kMinFreeWidth * static_cast<float>(m_freeColumns);
            if (room > 0) {
                freeWidth = kMinFreeWidth;
                // With 500 available, 400 fixed and two free columns, 50 each would be too narrow:
                // they get 60, room is 380 and the scale 0.95, so a fixed 250 becomes 237. The
                // divisor is not zero here, since without fixed columns a free width below the
                // minimum makes room negative.
                fixedScale = room / static_cast<float>(m_fixedWidth);
            } else {
                // Even minimum widths do not fit, so the free columns share everything and the
                // fixed ones shrink to zero; DrawCell skips cells that narrow.
                freeWidth = available / static_cast<float>(m_freeColumns);
                fixedScale = 0.0f;
            }
        }
    } else if (static_cast<float>(m_fixedWidth) > available) {
        fixedScale = available / static_cast<float>(m_fixedWidth);
    }
    m_widths.Clear();
    m_tableWidth = 0;
    for (auto *it = m_columns.GetHead(); it; it = it->next) {
        KLT_U32 requested = it->GetValue()->width;
        float w = requested == 0 ? freeWidth : std::floor(static_cast<float>(requested) * fixedScale);
        // Widths are cut to whole points, so their sum can fall a little short of the content
        // width. Fills and frames therefore use m_tableWidth, the sum of the cut widths.
        KLT_U32 points = static_cast<KLT_U32>(w > 0 ? w : 0);
        m_widths.AddItemToTail(points);
        m_tableWidth += static_cast<float>(points);
    }
}

void KLT_PdfTable::DrawHeaderRow(KLT_PdfPage *page, float top)
{
    HPDF_Page h = page->GetHandle();
    const float left = m_document->GetContentLeft();
    const float height = static_cast<float>(m_headerHeight);
    KLT_PdfFillRect(h, left, top - height, m_tableWidth, height, m_flag ? kListHeader : kPlainHeader);
    if (m_flag)
        KLT_PdfStrokeRect(h, left, top - height, m_tableWidth, height, kFrame, 0.5f);
    HPDF_Font font = m_document->GetCaptionFont();
    HPDF_Page_SetRGBFill(h, kHeaderText.r, kHeaderText.g, kHeaderText.b);
    float x = left;
    // The baseline lies 0.35 of the text size below the middle of the row, which centres the
    // letters by eye: for a top of 700 and a height of 18 it is 688.025.
    const float baseline = top - height / 2 - kCaptionSize * 0.35f;
    auto *width = m_widths.GetHead();
    for (auto *it = m_columns.GetHead(); it && width; it = it->next, width = width->next) {
        float w = static_cast<float>(width->GetValue());
        KLT_PdfDrawText(h, font, kCaptionSize, x + kCellPad, baseline,
                        KLT_PdfFitText(font, kCaptionSize, it->GetValue()->text.c_str(), w - 2 * kCellPad));
        x += w;
    }
    HPDF_Page_SetRGBFill(h, 0, 0, 0);
}

int KLT_PdfTable::CloseHeader()
{
    // A header without columns is refused and stays open, so columns can still be added.
    if (m_state != HeaderOpen || m_columns.Count() == 0 || !m_document->IsReady())
        return 0;
    ComputeWidths();
    // An empty title takes no space.
    const float titleHeight = m_title[0] ? static_cast<float>(m_titleHeight) : 0.0f;
    const float margin = static_cast<float>(m_marginTop);
    // Keep the title, the header row and the first row together.
    KLT_PdfPage *page = m_document->PlaceBlock(margin + titleHeight + m_headerHeight + m_rowHeight);
    if (!page)
        return 0;
    // The top margin is used only below earlier content, not at the head of a fresh page.
    float top = page->GetCursor() - (page->IsUsed() ? margin : 0.0f);
    HPDF_Page h = page->GetHandle();
    if (m_title[0]) {
        HPDF_Page_SetRGBFill(h, kTitleText.r, kTitleText.g, kTitleText.b);
        HPDF_Font font = m_document->GetCaptionFont();
        KLT_PdfDrawText(h, font, kTitleSize, m_document->GetContentLeft(), top - 14.0f,
                        KLT_PdfFitText(font, kTitleSize, m_title, m_document->GetContentWidth()));
        HPDF_Page_SetRGBFill(h, 0, 0, 0);
        top -= titleHeight;
    }
    DrawHeaderRow(page, top);
    m_document->EndBlock(top - static_cast<float>(m_headerHeight));
    // CloseRow compares later pages with this number to notice that the table has moved on.
    m_pageNumber = page->GetPageNumber();
    m_state = Ready;
    return m_document->IsReady();
}

int KLT_PdfTable::OpenRow()
{
    if (m_state != Ready)
        return 0;
    m_data.DeleteRecords();
    m_state = RowOpen;
    return 1;
}

int KLT_PdfTable::AddCell(KLT_U32 type, KLT_U32 width, double value, const char *text)
{
    // Cells beyond the number of columns are refused. Fewer are allowed, and the remaining columns
    // stay blank.
    if (m_state != RowOpen || m_data.Count() >= m_columns.Count())
        return 0;
    auto *cell = new (std::nothrow) tagKLT_PDF_TABLE_DATA{type, width, value, text};
    if (!cell)
        return 0;
    return m_data.Append(cell);
}

int KLT_PdfTable::AddDataText(const char *text) { return AddCell(KLT_PDF_CELL_TEXT, 0, 0.0, text ? text : ""); }

int KLT_PdfTable::AddDataString(const char *format, ...)
{
    if (!format)
        return 0;
    va_list args;
    va_start(args, format);
    std::string text = KLT_PdfVFormat(format, args);
    va_end(args);
    return AddCell(KLT_PDF_CELL_TEXT, 0, 0.0, text.c_str());
}

int KLT_PdfTable::AddDataProgress(KLT_U32 width, double percent)
{
    if (!(percent >= 0.0)) // also NaN
        percent = 0.0;
    if (percent > 100.0)
        percent = 100.0;
    return AddCell(KLT_PDF_CELL_PROGRESS, width, percent, "");
}

int KLT_PdfTable::AddDataStatus(KLT_U32 level)
{
    // DrawCell uses the level as a table index, so other levels must not get into a row.
    if (level < 3 || level > 5)
        return 0;
    return AddCell(KLT_PDF_CELL_STATUS, 0, static_cast<double>(level), "");
}

void KLT_PdfTable::DrawCell(KLT_PdfPage *page, const tagKLT_PDF_TABLE_DATA *cell, float x, float width, float top)
{
    HPDF_Page h = page->GetHandle();
    const float height = static_cast<float>(m_rowHeight);
    const float inner = width - 2 * kCellPad;
    // Padding uses 4 points on each side, so a column of 8 points or less shows no content.
    if (inner <= 0)
        return;
    switch (cell->type) {
    case KLT_PDF_CELL_TEXT: {
        HPDF_Font font = m_document->GetDefaultFont();
        KLT_PdfDrawText(h, font, kTextSize, x + kCellPad, top - height / 2 - kTextSize * 0.35f,
                        KLT_PdfFitText(font, kTextSize, cell->text.c_str(), inner, 1));
        break;
    }
    case KLT_PDF_CELL_PROGRESS: {
        float bar = static_cast<float>(cell->width);
        // A width of 0, or one wider than the cell, means the full inner width.
        if (bar <= 0 || bar > inner)
            bar = inner;
        const float barHeight = 8.0f;
        const float y = top - height / 2 - barHeight / 2;
        // A bar 80 points wide at 25 percent is filled for 20. The border is drawn after the fill
        // so that it stays visible.
        float filled = static_cast<float>(bar * cell->value / 100.0);
        if (filled > 0)
            KLT_PdfFillRect(h, x + kCellPad, y, filled, barHeight, kBarFill);
        KLT_PdfStrokeRect(h, x + kCellPad, y, bar, barHeight, kBarBorder, 0.5f);
        break;
    }
    case KLT_PDF_CELL_STATUS: {
        const StatusMark &mark = kStatusMarks[static_cast<int>(cell->value) - 3];
        HPDF_Page_SetRGBFill(h, mark.color.r, mark.color.g, mark.color.b);
        // All marks share a centre 4 points inside the padding, so they line up down the column
        // and the largest, with radius 4, just reaches the padding.
        HPDF_Page_Circle(h, x + kCellPad + 4.0f, top - height / 2, mark.radius);
        HPDF_Page_Fill(h);
        HPDF_Page_SetRGBFill(h, 0, 0, 0);
        break;
    }
    default:
        break;
    }
}

int KLT_PdfTable::CloseRow()
{
    if (m_state != RowOpen || !m_document->IsReady())
        return 0;
    const float height = static_cast<float>(m_rowHeight);
    KLT_PdfPage *page = m_document->PlaceBlock(height);
    // The row stays open with its cells, so CloseRow can be called again.
    if (!page)
        return 0;
    float top = page->GetCursor();
    if (page->GetPageNumber() != m_pageNumber) {
        // The table goes on on a new page: repeat the header row there.
        DrawHeaderRow(page, top);
        top -= static_cast<float>(m_headerHeight);
        m_pageNumber = page->GetPageNumber();
    }
    HPDF_Page h = page->GetHandle();
    const float left = m_document->GetContentLeft();
    // Shading goes under the cells, so it is drawn first. The count runs on across pages, so the
    // alternation does not restart with a repeated header.
    if (m_flag && m_rowCount % 2 == 0)
        KLT_PdfFillRect(h, left, top - height, m_tableWidth, height, kShade);
    float x = left;
    auto *width = m_widths.GetHead();
    for (auto *it = m_data.GetHead(); it && width; it = it->next, width = width->next) {
        float w = static_cast<float>(width->GetValue());
        DrawCell(page, it->GetValue(), x, w, top);
        x += w;
    }
    if (m_flag) {
        // No top line is drawn: the header's frame or the row above already supplies it.
        KLT_PdfLine(h, left, top, left, top - height, kFrame, 0.5f);
        KLT_PdfLine(h, left + m_tableWidth, top, left + m_tableWidth, top - height, kFrame, 0.5f);
        KLT_PdfLine(h, left, top - height, left + m_tableWidth, top - height, kFrame, 0.5f);
    } else {
        KLT_PdfLine(h, left, top - height, left + m_tableWidth, top - height, kRowRule, 0.4f);
    }
    m_document->EndBlock(top - height);
    m_data.DeleteRecords();
    ++m_rowCount;
    m_state = Ready;
    return m_document->IsReady();
}

int KLT_PdfTable::Close()
{
    // An open row has to be closed first.
    if (m_state != Ready)
        return 0;
    KLT_PdfPage *page = m_document->GetCurrentPage();
    // Nothing is drawn here; the cursor just moves down by the bottom margin, to keep later
    // content apart.
    if (page)
        m_document->EndBlock(page->GetCursor() - static_cast<float>(m_marginBottom));
    m_state = Closed;
    return m_document->IsReady();
}
