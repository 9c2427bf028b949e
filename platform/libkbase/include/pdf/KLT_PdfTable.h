// A titled table on the pages of a document.
//
//   KLT_PdfTable table(&doc, "Title", 1);    // flag 1: boxed list with shaded rows; 0: plain
//   table.OpenHeader(18);                     // header row height in points
//   table.AddColumn(0, "Name");               // width 0: the free column, takes the rest
//   table.AddColumn(80, "Size");              // fixed width in points
//   table.CloseHeader();                      // draws the title and the header row
//   table.OpenRow(); table.AddDataText(...); table.AddDataProgress(68, 42.5); table.CloseRow();
//   table.Close();
//
// Each row is drawn when it is closed; a row that does not fit starts a new page, where the
// header row is drawn again. A text too long for its cell loses its middle to an ellipsis, so
// that long paths keep their start and their end. Calls out of this order, and data calls
// beyond the last column, return 0.
#pragma once

#include "KLT_List.h"
#include "KLT_Object.h"
#include "KLT_PdfDocument.h"
#include "KLT_PdfRecordList.h"
#include "KLT_Types.h"

#include <string>

// One column or one cell of a table. The text is kept whole, however long: it is fitted to its
// cell only when drawn.
struct tagKLT_PDF_TABLE_DATA
{
    KLT_U32 type;  // KLT_PDF_CELL_*
    KLT_U32 width; // column: the requested width; progress cell: the bar width
    double value;  // progress cell: percent; status cell: level
    std::string text;
};

inline constexpr KLT_U32 KLT_PDF_CELL_COLUMN = 0;
inline constexpr KLT_U32 KLT_PDF_CELL_TEXT = 1;
inline constexpr KLT_U32 KLT_PDF_CELL_PROGRESS = 2;
inline constexpr KLT_U32 KLT_PDF_CELL_STATUS = 3;

class KLT_PdfTable : public KLT_Object
{
public:
    KLT_PdfTable(KLT_PdfDocument *document, const char *title, int flag);
    ~KLT_PdfTable() override;
    KLT_PdfTable(const KLT_PdfTable &) = default;
    KLT_PdfTable &operator=(const KLT_PdfTable &) = default;

    int OpenHeader(KLT_U32 height);
    int AddColumn(KLT_U32 width, const char *caption);
    int CloseHeader();
    int OpenRow();
    int AddDataText(const char *text);
    int AddDataString(const char *format, ...) KLT_PRINTF_FORMAT(2, 3);
    // A bar of the width (points, at most the cell) filled to the percent (0 to 100).
    int AddDataProgress(KLT_U32 width, double percent);
    // A round mark for level 3 (notice), 4 (warning) or 5 (error); other levels are refused.
    int AddDataStatus(KLT_U32 level);
    int CloseRow();
    int Close();

    KLT_U32 GetTableId() const { return m_tableId; }
    void SetTableId(KLT_U32 id) { m_tableId = id; }
    // Space above and below the table, in points.
    KLT_U32 GetMarginTop() const { return m_marginTop; }
    KLT_U32 GetMarginBottom() const { return m_marginBottom; }
    const char *GetTitle() const { return m_title; }
    KLT_U32 GetColumnCount() const { return m_columns.Count(); }
    // Rows drawn so far.
    KLT_U32 GetRowCount() const { return m_rowCount; }

private:
    enum State : KLT_U32 { Created, HeaderOpen, Ready, RowOpen, Closed };

    int AddCell(KLT_U32 type, KLT_U32 width, double value, const char *text);
    void ComputeWidths();
    void DrawHeaderRow(KLT_PdfPage *page, float top);
    void DrawCell(KLT_PdfPage *page, const tagKLT_PDF_TABLE_DATA *cell, float x, float width, float top);

    KLT_PdfDocument *m_document;
    KLT_U32 m_tableId = KLT_NO_ID;
    KLT_U32 m_marginTop = 10;
    KLT_U32 m_marginBottom = 16;
    KLT_U32 m_headerHeight = 18;
    KLT_U32 m_rowHeight = 14;
    KLT_U32 m_titleHeight = 20;
    KLT_U32 m_flag;
    KLT_U32 m_state = Created;
    KLT_U32 m_rowCount = 0;
    KLT_U32 m_freeColumns = 0;
    KLT_U32 m_fixedWidth = 0;
    char m_title[4096];
    KLT_U32 m_pageNumber = 0; // page of the last drawn row
    KLT_List<KLT_U32> m_widths;                      // drawn column widths, in points
    KLT_PdfRecordList<tagKLT_PDF_TABLE_DATA> m_data;    // cells of the open row
    KLT_PdfRecordList<tagKLT_PDF_TABLE_DATA> m_columns; // column captions and requested widths
    float m_tableWidth = 0;
};
