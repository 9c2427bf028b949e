// A PDF document being written: page texts, pages and the fonts that tables and charts draw with.
//
//   KLT_PdfDocument doc;
//   doc.SetHeaderLeft("Title"); ...            // page texts first
//   doc.Init(0, "Title", "Author", "Keywords"); // 0 A4 portrait, 1 A4 landscape
//   ... KLT_PdfTable / KLT_PdfPieChart / KLT_PdfLineChart, each built, closed and destroyed ...
//   doc.Save(path);
//
// Nothing reaches the path before Save, which writes a temporary file beside the path and
// renames it over the path: a failed save leaves no file behind. Until then the content of a
// finished page is compressed into an unnamed file in the private temporary directory (kept
// in memory when there is none), and every page shares the document's resources and page
// size, so that a document of many pages holds little per page. Text is UTF-8 and drawn with
// an embedded TrueType font; invalid bytes show as a replacement mark. Pages are added by
// AddPage or whenever a table row or a chart no longer fits. The header and footer texts are
// drawn on every page, with a page number, when the document is saved.
//
// Copies share the pages and the underlying document with their source; each copy keeps its
// own page texts.
#pragma once

#include "KLT_List.h"
#include "KLT_Object.h"
#include "KLT_Types.h"

#include <hpdf.h>

#include <memory>

// One page of a document; owned by the document.
class KLT_PdfPage : public KLT_Object
{
public:
    KLT_PdfPage(HPDF_Page handle, KLT_U32 number, float width, float height);

    HPDF_Page GetHandle() const { return m_handle; }
    // 1 for the first page.
    KLT_U32 GetPageNumber() const { return m_number; }
    float GetWidth() const { return m_width; }
    float GetHeight() const { return m_height; }
    // Height (from the bottom edge, in points) of the top of the free part of the page.
    float GetCursor() const { return m_cursor; }
    void SetCursor(float y) { m_cursor = y; }
    // 1 once something was drawn in the content area.
    int IsUsed() const { return m_used; }
    void SetUsed(int used) { m_used = used; }
    // 1 once the header and footer were drawn.
    int IsDecorated() const { return m_decorated; }
    void SetDecorated(int decorated) { m_decorated = decorated; }

private:
    HPDF_Page m_handle;
    KLT_U32 m_number;
    float m_width;
    float m_height;
    float m_cursor = 0;
    int m_used = 0;
    int m_decorated = 0;
};

struct KLT_PdfDocumentState;

class KLT_PdfDocument : public KLT_Object
{
public:
    KLT_PdfDocument();
    ~KLT_PdfDocument() override;
    KLT_PdfDocument(const KLT_PdfDocument &) = default;
    KLT_PdfDocument &operator=(const KLT_PdfDocument &) = default;

    // Mode 0: A4 portrait; 1: A4 landscape. Title, author and keywords go to the document
    // information (null counts as empty). 0 when called twice, for another mode or when the
    // font cannot be loaded.
    int Init(KLT_U32 mode, const char *title, const char *author, const char *keywords);
    // Starts a new page that becomes the current one.
    int AddPage();
    int AddPage(KLT_PdfPage **page);
    // Writes the document to the path; 0 (nothing written) when it cannot.
    int Save(const char *path);

    HPDF_Font GetDefaultFont() const { return m_defaultFont; }
    HPDF_Font GetCaptionFont() const { return m_captionFont; }
    HPDF_Font GetHeaderFont() const { return m_headerFont; }
    KLT_PdfPage *GetCurrentPage() const;
    KLT_U32 GetPageCount() const;
    KLT_U32 GetMode() const { return m_mode; }

    void ShowHeaderBackground(int show) { m_showHeaderBackground = show; }
    int IsHeaderBackgroundShown() const { return m_showHeaderBackground; }
    void SetHeaderBackground(float red, float green, float blue)
    {
        m_headerRed = red;
        m_headerGreen = green;
        m_headerBlue = blue;
    }
    void GetHeaderBackground(float *red, float *green, float *blue) const
    {
        *red = m_headerRed;
        *green = m_headerGreen;
        *blue = m_headerBlue;
    }

    const char *GetHeaderLeft() const { return m_headerLeft; }
    void SetHeaderLeft(const char *text);
    const char *GetHeaderRight() const { return m_headerRight; }
    void SetHeaderRight(const char *text);
    const char *GetFooterLeft() const { return m_footerLeft; }
    void SetFooterLeft(const char *text);
    const char *GetFooterRight() const { return m_footerRight; }
    void SetFooterRight(const char *text);

    // ---- layout, for the tables and charts ----------------------------------------------------
    // 1 after a successful Init while the underlying library reported no error.
    int IsReady() const;
    float GetContentLeft() const;
    float GetContentWidth() const;
    // Height of the content area of one page.
    float GetContentHeight() const;
    // The page on which a block of the given height starts: the current page when the block
    // fits below its cursor (or the page is still empty), else a new page. Null on failure.
    KLT_PdfPage *PlaceBlock(float height);
    // Marks the current page used down to the given height from the bottom edge.
    void EndBlock(float bottom);

private:
    int CheckNotReady(const char *operation) const;
    void DecoratePage(KLT_PdfPage *page, KLT_U32 pageCount);
    // Compresses the current page's content (once); 0 on failure.
    int SealCurrentPage();

    std::shared_ptr<KLT_PdfDocumentState> m_state;
    KLT_U32 m_mode = 0;
    HPDF_Font m_defaultFont = nullptr;
    HPDF_Font m_captionFont = nullptr;
    HPDF_Font m_headerFont = nullptr;
    int m_showHeaderBackground = 0;
    float m_headerRed = 0.94f;
    float m_headerGreen = 0.94f;
    float m_headerBlue = 0.94f;
    char m_headerLeft[260] = {};
    char m_headerRight[260] = {};
    char m_footerLeft[260] = {};
    char m_footerRight[260] = {};
};
