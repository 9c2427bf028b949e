#include "KLT_PdfDocument.h"

#include "KLT_PdfDraw.h"
#include "KLT_Path.h"
#include "KLT_PendingFile.h"
#include "KLT_Report.h"
#include "KLT_Text.h"

#include <hpdf_doc.h>
#include <hpdf_objects.h>
#include <hpdf_pages.h>
#include <hpdf_streams.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <deque>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef KLT_PDF_FONT_DIR
#define KLT_PDF_FONT_DIR "/usr/share/fonts/truetype/dejavu"
#endif

namespace {

constexpr float kA4Short = 595.276f;
constexpr float kA4Long = 841.89f;
constexpr KLT_PdfColor kRuleColor{0.75f, 0.75f, 0.75f};
constexpr KLT_PdfColor kPageTextColor{0.25f, 0.25f, 0.25f};

float Unit(float value)
{
    if (!(value >= 0.0f))
        return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

// The ToUnicode map of a font in the UTF-8 encoding. The library writes a copy of the font's
// CMap there (code space, "notdef" and CID ranges), which readers reject in a ToUnicode map.
// The codes of such a font are the UTF-16 code units of the basic plane (KLT_PdfCleanText keeps
// to it), so the map is the identity: one range per high byte, surrogates left out.
std::string IdentityToUnicode()
{
    std::vector<unsigned> highs;
    for (unsigned high = 0; high <= 0xFF; ++high)
        if (high < 0xD8 || high > 0xDF)
            highs.push_back(high);
    std::string text = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                       "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
                       "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                       "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    for (size_t at = 0; at < highs.size(); at += 100) {
        size_t n = highs.size() - at < 100 ? highs.size() - at : 100;
        text += std::to_string(n) + " beginbfrange\n";
        for (size_t i = at; i < at + n; ++i) {
            char line[40];
            std::snprintf(line, sizeof line, "<%02X00> <%02XFF> <%02X00>\n", highs[i], highs[i], highs[i]);
            text += line;
        }
        text += "endbfrange\n";
    }
    text += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return text;
}

int SetToUnicode(HPDF_Font font)
{
    auto map = static_cast<HPDF_Dict>(HPDF_Dict_GetItem(font, "ToUnicode", HPDF_OCLASS_DICT));
    if (!map || !map->stream)
        return 0;
    static const std::string text = IdentityToUnicode();
    HPDF_MemStream_FreeData(map->stream);
    return HPDF_Stream_Write(map->stream, reinterpret_cast<const HPDF_BYTE *>(text.data()),
                             static_cast<HPDF_UINT>(text.size())) == HPDF_OK;
}

// Pages per node of the page tree: a reader finds a page without walking one list of them all.
constexpr HPDF_UINT kPagesPerNode = 128;

// The library's lists grow by a fixed number of items, each growth copying the whole list, so
// a document of n pages costs n squared copies. Growing by the current size keeps it linear.
void GrowByDoubling(HPDF_List list)
{
    if (list && list->items_per_block < list->count)
        list->items_per_block = list->count;
}

void GrowKids(HPDF_Pages pages)
{
    if (auto kids = pages ? static_cast<HPDF_Array>(HPDF_Dict_GetItem(pages, "Kids", HPDF_OCLASS_ARRAY)) : nullptr)
        GrowByDoubling(kids->list);
}

// Writes the filter of a content stream whose data is compressed already; the library writes
// the data as it is (its own filter is off).
HPDF_STATUS WriteFlateFilter(HPDF_Dict, HPDF_Stream out)
{
    return HPDF_Stream_WriteStr(out, "/Filter /FlateDecode\012");
}

// A content stream whose compressed data lies in a range of the document's spill file.
struct SpilledStream
{
    int fd = -1;
    off_t offset = 0;
    HPDF_UINT32 size = 0;
    HPDF_UINT32 pos = 0;
};

HPDF_STATUS SpillRead(HPDF_Stream stream, HPDF_BYTE *ptr, HPDF_UINT *size)
{
    auto *range = static_cast<SpilledStream *>(stream->attr);
    const HPDF_UINT want = *size;
    HPDF_UINT done = 0;
    while (done < want && range->pos < range->size) {
        size_t n = std::min<size_t>(want - done, range->size - range->pos);
        ssize_t got = ::pread(range->fd, ptr + done, n, range->offset + range->pos);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            *size = done;
            return HPDF_SetError(stream->error, HPDF_FILE_IO_ERROR, got < 0 ? errno : 0);
        }
        done += static_cast<HPDF_UINT>(got);
        range->pos += static_cast<HPDF_UINT32>(got);
    }
    *size = done;
    return done < want ? HPDF_STREAM_EOF : HPDF_OK;
}

HPDF_STATUS SpillSeek(HPDF_Stream stream, HPDF_INT pos, HPDF_WhenceMode mode)
{
    auto *range = static_cast<SpilledStream *>(stream->attr);
    long long at = mode == HPDF_SEEK_SET ? pos : mode == HPDF_SEEK_CUR ? range->pos + pos : range->size + pos;
    if (at < 0 || at > range->size)
        return HPDF_SetError(stream->error, HPDF_FILE_IO_ERROR, 0);
    range->pos = static_cast<HPDF_UINT32>(at);
    return HPDF_OK;
}

HPDF_INT32 SpillTell(HPDF_Stream stream) { return static_cast<SpilledStream *>(stream->attr)->pos; }

HPDF_UINT32 SpillSize(HPDF_Stream stream) { return static_cast<SpilledStream *>(stream->attr)->size; }

// 1 when the file ends with the end-of-file marker (the library does not tell whether its
// last write reached the file).
int EndsWithEofMarker(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char tail[16] = {};
    off_t end = ::lseek(fd, 0, SEEK_END);
    ssize_t n = end >= 16 ? ::pread(fd, tail, sizeof tail, end - 16) : -1;
    ::close(fd);
    return n == 16 && std::string(tail, 16).find("%%EOF") != std::string::npos;
}

} // namespace

struct KLT_PdfDocumentState
{
    KLT_PdfDocumentState() = default;
    KLT_PdfDocumentState(const KLT_PdfDocumentState &) = delete;
    KLT_PdfDocumentState &operator=(const KLT_PdfDocumentState &) = delete;
    ~KLT_PdfDocumentState()
    {
        for (auto *it = pages.GetHead(); it; it = it->next)
            delete it->GetValue();
        pages.Clear();
        if (doc)
            HPDF_Free(doc);
        if (zipReady)
            deflateEnd(&zip);
        if (spillFd >= 0)
            ::close(spillFd);
    }

    HPDF_Doc doc = nullptr;
    KLT_List<KLT_PdfPage *> pages;
    KLT_PdfPage *current = nullptr;
    int currentSealed = 0;
    float pageWidth = kA4Short;
    float pageHeight = kA4Long;
    HPDF_STATUS error = HPDF_OK;

    // Sealing finished content streams: one deflate state and two buffers for the document,
    // and the spill file that holds the compressed data (the ranges the streams read).
    z_stream zip{};
    int zipReady = 0;
    std::string sealBuffer;
    std::vector<Bytef> packed;
    int spillFd = -1;
    int spillTried = 0;
    off_t spillEnd = 0;
    std::deque<SpilledStream> spilled;

    // The resources every page shares and their font dictionary.
    HPDF_Dict resources = nullptr;
    HPDF_Dict fonts = nullptr;
};

namespace {

// The spill file, opened on first use: an unnamed file in the private temporary directory
// (a named one removed at once where the file system has no unnamed files). -1 without one.
int SpillFile(KLT_PdfDocumentState *state)
{
    if (state->spillTried)
        return state->spillFd;
    state->spillTried = 1;
    char dir[4096];
    if (!KLT_GetTempDir(dir, sizeof dir, 1))
        return -1;
    int fd = ::open(dir, O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string name = std::string(dir) + "/pdf-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name.c_str());
    }
    state->spillFd = fd;
    return fd;
}

// Compresses the seal buffer into the packed buffer; its size, or 0 on failure.
size_t Compress(KLT_PdfDocumentState *state)
{
    if (!state->zipReady) {
        if (deflateInit(&state->zip, Z_DEFAULT_COMPRESSION) != Z_OK)
            return 0;
        state->zipReady = 1;
    } else if (deflateReset(&state->zip) != Z_OK) {
        return 0;
    }
    const std::string &in = state->sealBuffer;
    size_t bound = deflateBound(&state->zip, static_cast<uLong>(in.size()));
    if (state->packed.size() < bound)
        state->packed.resize(bound);
    state->zip.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    state->zip.avail_in = static_cast<uInt>(in.size());
    state->zip.next_out = state->packed.data();
    state->zip.avail_out = static_cast<uInt>(state->packed.size());
    if (deflate(&state->zip, Z_FINISH) != Z_STREAM_END)
        return 0;
    return state->packed.size() - state->zip.avail_out;
}

int WriteAll(int fd, const Bytef *data, size_t size, off_t offset)
{
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return 1;
}

// Compresses the page's current content stream, which is done, so that a long document does
// not keep every page's drawing operators in memory until it is saved: its data goes to the
// spill file (or stays in memory, compressed, without one). With wrap set the content is put
// in q ... Q, and with next set a second content stream follows for whatever is drawn on the
// page afterwards (the header and footer when the document is saved), starting from the
// page's initial graphics state. 1 when done or left as it is (a text object or path still
// open); 0 on failure.
int SealStream(KLT_PdfDocumentState *state, HPDF_Page page, bool wrap, bool next)
{
    auto attr = static_cast<HPDF_PageAttr>(page->attr);
    if (!attr || !attr->contents || !attr->stream || attr->contents->write_fn ||
        attr->contents->stream != attr->stream || attr->stream->type != HPDF_STREAM_MEMORY ||
        attr->gmode != HPDF_GMODE_PAGE_DESCRIPTION)
        return 1;
    HPDF_Stream stream = attr->stream;
    HPDF_UINT size = HPDF_Stream_Size(stream);
    std::string &buffer = state->sealBuffer;
    buffer.assign(wrap ? "q\n" : "");
    const size_t start = buffer.size();
    buffer.resize(start + size);
    HPDF_UINT got = size;
    if (size > 0 && (HPDF_Stream_Seek(stream, 0, HPDF_SEEK_SET) != HPDF_OK ||
                     HPDF_Stream_Read(stream, reinterpret_cast<HPDF_BYTE *>(&buffer[start]), &got) != HPDF_OK ||
                     got != size))
        return 0;
    if (wrap)
        buffer += "\nQ\n";
    size_t packed = Compress(state);
    if (packed == 0)
        return 0;
    int fd = SpillFile(state);
    if (fd >= 0 && packed <= 0xFFFFFFFFu && WriteAll(fd, state->packed.data(), packed, state->spillEnd)) {
        state->spilled.push_back(SpilledStream{fd, state->spillEnd, static_cast<HPDF_UINT32>(packed), 0});
        HPDF_Stream spilled = HPDF_CallbackReader_New(state->doc->mmgr, SpillRead, SpillSeek, SpillTell, SpillSize,
                                                      &state->spilled.back());
        if (!spilled)
            return 0;
        state->spillEnd += static_cast<off_t>(packed);
        HPDF_Stream_Free(stream);
        attr->contents->stream = spilled;
        attr->stream = spilled;
    } else {
        // One buffer of the exact size in place of the page's chunks.
        HPDF_MemStream_FreeData(stream);
        auto mem = static_cast<HPDF_MemStreamAttr>(stream->attr);
        mem->buf_siz = mem->w_pos = static_cast<HPDF_UINT>(packed);
        if (HPDF_Stream_Write(stream, state->packed.data(), static_cast<HPDF_UINT>(packed)) != HPDF_OK)
            return 0;
    }
    attr->contents->filter = HPDF_STREAM_FILTER_NONE;
    attr->contents->write_fn = WriteFlateFilter;
    if (!next)
        return 1;
    HPDF_Dict following = nullptr;
    if (HPDF_Page_New_Content_Stream(page, &following) != HPDF_OK || !following)
        return 0;
    following->filter = HPDF_STREAM_FILTER_FLATE_DECODE;
    // The header and footer need far less than the default chunk.
    if (auto mem = static_cast<HPDF_MemStreamAttr>(following->stream->attr); mem->w_pos == mem->buf_siz)
        mem->buf_siz = mem->w_pos = 1024;
    return 1;
}

// Every page shares one resource dictionary (the procedure sets and the fonts, which every
// page draws with) and takes its size from the page tree, so that a page of a long document
// holds little more than its content streams.
int ShareResources(KLT_PdfDocumentState *state, HPDF_Doc doc)
{
    HPDF_MMgr mmgr = doc->mmgr;
    HPDF_Dict resources = HPDF_Dict_New(mmgr);
    if (!resources || HPDF_Xref_Add(doc->xref, resources) != HPDF_OK)
        return 0;
    HPDF_Array procset = HPDF_Array_New(mmgr);
    HPDF_Dict fonts = HPDF_Dict_New(mmgr);
    if (!procset || HPDF_Dict_Add(resources, "ProcSet", procset) != HPDF_OK || !fonts ||
        HPDF_Dict_Add(resources, "Font", fonts) != HPDF_OK)
        return 0;
    for (const char *name : {"PDF", "Text"})
        if (HPDF_Array_Add(procset, HPDF_Name_New(mmgr, name)) != HPDF_OK)
            return 0;
    HPDF_Array box = HPDF_Array_New(mmgr);
    if (!box || HPDF_Dict_Add(doc->root_pages, "MediaBox", box) != HPDF_OK)
        return 0;
    for (float v : {0.0f, 0.0f, state->pageWidth, state->pageHeight})
        if (HPDF_Array_AddReal(box, v) != HPDF_OK)
            return 0;
    state->resources = resources;
    state->fonts = fonts;
    return 1;
}

void OnLibraryError(HPDF_STATUS error, HPDF_STATUS detail, void *user)
{
    auto *state = static_cast<KLT_PdfDocumentState *>(user);
    if (error == HPDF_STREAM_EOF) // reading the finished document back
        return;
    if (state->error == HPDF_OK)
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PdfDocument: PDF library error 0x%04X (detail %u)",
                   static_cast<unsigned>(error), static_cast<unsigned>(detail));
    state->error = error;
}

} // namespace

KLT_PdfPage::KLT_PdfPage(HPDF_Page handle, KLT_U32 number, float width, float height)
    : m_handle(handle), m_number(number), m_width(width), m_height(height)
{
    m_cursor = height - KLT_PDF_CONTENT_TOP_GAP;
    m_nValid = 1;
}

KLT_PdfDocument::KLT_PdfDocument() : m_state(std::make_shared<KLT_PdfDocumentState>())
{
    m_nValid = 1;
}

KLT_PdfDocument::~KLT_PdfDocument() = default;

void KLT_PdfDocument::SetHeaderLeft(const char *text) { KLT_StrCopy(m_headerLeft, text, sizeof(m_headerLeft)); }
void KLT_PdfDocument::SetHeaderRight(const char *text) { KLT_StrCopy(m_headerRight, text, sizeof(m_headerRight)); }
void KLT_PdfDocument::SetFooterLeft(const char *text) { KLT_StrCopy(m_footerLeft, text, sizeof(m_footerLeft)); }
void KLT_PdfDocument::SetFooterRight(const char *text) { KLT_StrCopy(m_footerRight, text, sizeof(m_footerRight)); }

int KLT_PdfDocument::IsReady() const
{
    return m_state && m_state->doc && m_state->error == HPDF_OK ? 1 : 0;
}

KLT_PdfPage *KLT_PdfDocument::GetCurrentPage() const { return m_state ? m_state->current : nullptr; }

KLT_U32 KLT_PdfDocument::GetPageCount() const { return m_state ? m_state->pages.Count() : 0; }

float KLT_PdfDocument::GetContentLeft() const { return KLT_PDF_MARGIN; }

float KLT_PdfDocument::GetContentWidth() const { return m_state->pageWidth - 2 * KLT_PDF_MARGIN; }

float KLT_PdfDocument::GetContentHeight() const
{
    return m_state->pageHeight - KLT_PDF_CONTENT_TOP_GAP - KLT_PDF_CONTENT_BOTTOM;
}

int KLT_PdfDocument::Init(KLT_U32 mode, const char *title, const char *author, const char *keywords)
{
    if (!m_state || m_state->doc) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PdfDocument::Init: document already initialised");
        return 0;
    }
    if (mode > 1) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PdfDocument::Init: invalid document mode - %" PRIu32, mode);
        return 0;
    }
    KLT_PdfDocumentState *state = m_state.get();
    state->error = HPDF_OK;
    HPDF_Doc doc = HPDF_New(OnLibraryError, state);
    if (!doc) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PdfDocument::Init: cannot create PDF document");
        return 0;
    }
    HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
    HPDF_SetPagesConfiguration(doc, kPagesPerNode);
    HPDF_UseUTFEncodings(doc);
    HPDF_SetCurrentEncoder(doc, "UTF-8");

    static const char kRegular[] = KLT_PDF_FONT_DIR "/DejaVuSans.ttf";
    static const char kBold[] = KLT_PDF_FONT_DIR "/DejaVuSans-Bold.ttf";
    const char *regular = HPDF_LoadTTFontFromFile(doc, kRegular, HPDF_TRUE);
    const char *bold = regular ? HPDF_LoadTTFontFromFile(doc, kBold, HPDF_TRUE) : nullptr;
    HPDF_Font regularFont = regular ? HPDF_GetFont(doc, regular, "UTF-8") : nullptr;
    HPDF_Font boldFont = bold ? HPDF_GetFont(doc, bold, "UTF-8") : nullptr;
    if (!regularFont || !boldFont || state->error != HPDF_OK || !SetToUnicode(regularFont) || !SetToUnicode(boldFont)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PdfDocument::Init: cannot load font - %s", regularFont ? kBold : kRegular);
        HPDF_Free(doc);
        state->error = HPDF_OK;
        return 0;
    }

    const struct
    {
        HPDF_InfoType type;
        const char *text;
    } info[] = {{HPDF_INFO_TITLE, title}, {HPDF_INFO_AUTHOR, author}, {HPDF_INFO_KEYWORDS, keywords}};
    for (const auto &entry : info) {
        std::string clean = KLT_PdfCleanText(entry.text);
        if (!clean.empty())
            HPDF_SetInfoAttr(doc, entry.type, clean.c_str());
    }
    if (state->error != HPDF_OK) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PdfDocument::Init: cannot set document information");
        HPDF_Free(doc);
        state->error = HPDF_OK;
        return 0;
    }

    state->pageWidth = mode == 1 ? kA4Long : kA4Short;
    state->pageHeight = mode == 1 ? kA4Short : kA4Long;
    if (!ShareResources(state, doc)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PdfDocument::Init: cannot create PDF document");
        HPDF_Free(doc);
        state->error = HPDF_OK;
        return 0;
    }
    state->doc = doc;
    m_mode = mode;
    m_defaultFont = regularFont;
    m_captionFont = boldFont;
    m_headerFont = regularFont;
    return 1;
}

int KLT_PdfDocument::AddPage() { return AddPage(nullptr); }

int KLT_PdfDocument::AddPage(KLT_PdfPage **out)
{
    if (!IsReady())
        return 0;
    KLT_PdfDocumentState *state = m_state.get();
    if (!SealCurrentPage())
        return 0;
    HPDF_Page handle = HPDF_AddPage(state->doc);
    if (!handle)
        return 0;
    GrowByDoubling(state->doc->xref->entries);
    GrowByDoubling(state->doc->page_list);
    GrowKids(state->doc->root_pages);
    GrowKids(state->doc->cur_pages);
    // The page takes the document's resources and page size: nothing of its own to keep.
    auto attr = static_cast<HPDF_PageAttr>(handle->attr);
    if (HPDF_Dict_RemoveElement(handle, "Resources") != HPDF_OK ||
        HPDF_Dict_Add(handle, "Resources", state->resources) != HPDF_OK ||
        HPDF_Dict_RemoveElement(handle, "MediaBox") != HPDF_OK)
        return 0;
    attr->fonts = state->fonts;
    auto *page = new (std::nothrow) KLT_PdfPage(handle, state->pages.Count() + 1, state->pageWidth, state->pageHeight);
    if (!page)
        return 0;
    if (!state->pages.AddItemToTail(page)) {
        delete page;
        return 0;
    }
    state->current = page;
    state->currentSealed = 0;
    if (out)
        *out = page;
    return state->error == HPDF_OK ? 1 : 0;
}

int KLT_PdfDocument::SealCurrentPage()
{
    KLT_PdfDocumentState *state = m_state.get();
    if (!state->current || state->currentSealed)
        return 1;
    if (!SealStream(state, state->current->GetHandle(), true, true)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PdfDocument: cannot compress page %" PRIu32, state->current->GetPageNumber());
        if (state->error == HPDF_OK)
            state->error = HPDF_FAILD_TO_ALLOC_MEM;
        return 0;
    }
    state->currentSealed = 1;
    return 1;
}

KLT_PdfPage *KLT_PdfDocument::PlaceBlock(float height)
{
    if (!IsReady())
        return nullptr;
    KLT_PdfPage *page = m_state->current;
    if (!page || (page->IsUsed() && page->GetCursor() - height < KLT_PDF_CONTENT_BOTTOM)) {
        if (!AddPage())
            return nullptr;
        page = m_state->current;
    }
    return page;
}

void KLT_PdfDocument::EndBlock(float bottom)
{
    KLT_PdfPage *page = GetCurrentPage();
    if (!page)
        return;
    page->SetCursor(bottom);
    page->SetUsed(1);
}

void KLT_PdfDocument::DecoratePage(KLT_PdfPage *page, KLT_U32 pageCount)
{
    HPDF_Page h = page->GetHandle();
    const float w = page->GetWidth();
    const float top = page->GetHeight();
    const float inner = w - 2 * KLT_PDF_MARGIN;
    const float bandBottom = top - 46.0f;
    const float bandHeight = 24.0f;

    if (m_showHeaderBackground)
        KLT_PdfFillRect(h, KLT_PDF_MARGIN, bandBottom, inner, bandHeight,
                        KLT_PdfColor{Unit(m_headerRed), Unit(m_headerGreen), Unit(m_headerBlue)});
    else
        KLT_PdfLine(h, KLT_PDF_MARGIN, bandBottom, w - KLT_PDF_MARGIN, bandBottom, kRuleColor, 0.5f);

    HPDF_Page_SetRGBFill(h, kPageTextColor.r, kPageTextColor.g, kPageTextColor.b);
    const float half = inner / 2 - 10;
    const float headerY = bandBottom + 8.5f;
    KLT_PdfDrawText(h, m_captionFont, 9.5f, KLT_PDF_MARGIN + 6, headerY,
                    KLT_PdfFitText(m_captionFont, 9.5f, m_headerLeft, half));
    KLT_PdfDrawTextRight(h, m_headerFont, 9.0f, w - KLT_PDF_MARGIN - 6, headerY,
                         KLT_PdfFitText(m_headerFont, 9.0f, m_headerRight, half));

    KLT_PdfLine(h, KLT_PDF_MARGIN, 40.0f, w - KLT_PDF_MARGIN, 40.0f, kRuleColor, 0.5f);
    const float side = inner / 2 - 50;
    KLT_PdfDrawText(h, m_defaultFont, 8.0f, KLT_PDF_MARGIN, 28.0f, KLT_PdfFitText(m_defaultFont, 8.0f, m_footerLeft, side));
    KLT_PdfDrawTextRight(h, m_defaultFont, 8.0f, w - KLT_PDF_MARGIN, 28.0f,
                         KLT_PdfFitText(m_defaultFont, 8.0f, m_footerRight, side));
    std::string number = KLT_PdfFormat("Page %" PRIu32 " of %" PRIu32, page->GetPageNumber(), pageCount);
    KLT_PdfDrawText(h, m_defaultFont, 8.0f, (w - KLT_PdfTextWidth(m_defaultFont, 8.0f, number)) / 2, 28.0f, number);
    HPDF_Page_SetRGBFill(h, 0, 0, 0);
    page->SetDecorated(1);
}

int KLT_PdfDocument::Save(const char *path)
{
    if (!path || !*path) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PdfDocument::Save: invalid file name");
        return 0;
    }
    if (!IsReady()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PdfDocument::Save: document not ready - %s", path);
        return 0;
    }
    KLT_PdfDocumentState *state = m_state.get();
    if (state->pages.Count() == 0 && !AddPage())
        return 0;
    KLT_U32 count = state->pages.Count();
    if (!SealCurrentPage()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PdfDocument::Save: cannot build PDF document - %s", path);
        return 0;
    }
    // Each page's header and footer are compressed as soon as they are drawn.
    int sealed = 1;
    for (auto *it = state->pages.GetHead(); it && sealed; it = it->next)
        if (!it->GetValue()->IsDecorated()) {
            DecoratePage(it->GetValue(), count);
            sealed = SealStream(state, it->GetValue()->GetHandle(), false, false);
        }
    if (!sealed || state->error != HPDF_OK) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PdfDocument::Save: cannot build PDF document - %s", path);
        return 0;
    }

    // The library writes the pending file itself: no copy of the whole document in memory.
    KLT_PendingFile file;
    if (!file.Create(path)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PdfDocument::Save: cannot write PDF file (ERR:%d) - %s", file.GetError(), path);
        return 0;
    }
    if (HPDF_SaveToFile(state->doc, file.GetTempPath().c_str()) != HPDF_OK || state->error != HPDF_OK ||
        !EndsWithEofMarker(file.GetTempPath())) {
        HPDF_ResetError(state->doc);
        state->error = HPDF_OK; // the document itself is unchanged: a later save may succeed
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PdfDocument::Save: cannot build PDF document - %s", path);
        return 0;
    }
    if (!file.Commit()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_PdfDocument::Save: cannot write PDF file (ERR:%d) - %s", file.GetError(), path);
        return 0;
    }
    return 1;
}
