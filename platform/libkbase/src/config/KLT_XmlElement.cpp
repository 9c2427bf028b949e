/*
 * Builds a tree of elements from an XML document with expat, and writes XML text through an
 * exporter that can save it to a file. KLT_XmlParse hands expat the document in pieces; the
 * handlers share one ParseState, whose stack of open elements says where a new element, its text
 * and its end belong. The first problem a handler finds stops the parse, and the half-built tree
 * is deleted from its root. The exporter keeps a stack of open names, so calls must nest:
 * attributes before text or children, and saving only after the root element has ended.
 */
#include "KLT_XmlElement.h"

#include "KLT_RegularFile.h"

#include "KLT_Report.h"
#include "KLT_Text.h"

#include <expat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

// ---- KLT_XmlElement --------------------------------------------------------------------------

KLT_XmlElement::KLT_XmlElement() : KLT_List<KLT_XmlElement *>(0) { m_nValid = 1; }

// A parent owns its children, so deleting the root frees the whole tree. Clear then drops the list
// items, whose pointers are no longer valid.
KLT_XmlElement::~KLT_XmlElement()
{
    for (Item *it = GetHead(); it; it = it->next)
        delete it->GetValue();
    Clear();
    std::free(m_name);
    std::free(m_value);
}

// Null and "" both leave the member null and count as success, so an empty value can't be told
// from none. The old text is freed first, so text must not point into it.
static int SetHeapText(char **member, const char *text, int line)
{
    std::free(*member);
    *member = nullptr;
    if (!text || !*text)
        return 1;
    size_t size = std::strlen(text) + 1;
    *member = static_cast<char *>(std::malloc(size));
    if (!*member) {
        KLT_GetReportFunction("KLT_XmlElement", line)(KLT_LOG_ERROR, "Cannot alloc %ld bytes of memory", static_cast<long>(size));
        return 0;
    }
    std::memcpy(*member, text, size);
    return 1;
}

int KLT_XmlElement::SetName(const char *name) { return SetHeapText(&m_name, name, __LINE__); }
int KLT_XmlElement::SetValue(const char *value) { return SetHeapText(&m_value, value, __LINE__); }

// Null means that the attribute is missing or is a nested object; one that exists without a value
// gives "".
const char *KLT_XmlElement::GetAttribute(const char *name) const
{
    KLT_Field *field = nullptr;
    if (!m_properties.GetFieldByName(name, &field) || field->IsConfigObj())
        return nullptr;
    return field->GetValue() ? field->GetValue() : "";
}

// Takes the child over even on failure: it is deleted when the list can't add it, so the caller
// must not touch it after a 0.
int KLT_XmlElement::AddChild(KLT_XmlElement *child)
{
    if (!child)
        return 0;
    if (!AddItemToTail(child)) {
        delete child;
        return 0;
    }
    return 1;
}

// ---- parser ------------------------------------------------------------------------------------

namespace {

struct ParseState
{
    XML_Parser parser = nullptr;
    const KLT_XmlLimits *limits = nullptr;
    KLT_XmlElement *root = nullptr;
    // Runs parallel to texts: both grow in OnStart and shrink in OnEnd, so back() of each belongs
    // to the innermost open element.
    std::vector<KLT_XmlElement *> stack;
    std::vector<std::string> texts; // character data of the open elements
    unsigned elements = 0;
    std::string failure;

    // Only the first reason is kept. expat may still call handlers after XML_StopParser, so
    // OnStart, OnEnd and OnText return at once when failure is set.
    void Fail(const char *why)
    {
        if (failure.empty())
            failure = why;
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL OnStart(void *data, const XML_Char *name, const XML_Char **attributes)
{
    auto *st = static_cast<ParseState *>(data);
    if (!st->failure.empty())
        return;
    if (st->stack.size() >= st->limits->max_depth)
        return st->Fail("elements nested too deeply");
    if (++st->elements > st->limits->max_elements)
        return st->Fail("too many elements");
    auto *element = new (std::nothrow) KLT_XmlElement;
    if (!element || !element->SetName(name)) {
        delete element;
        return st->Fail("out of memory");
    }
    // expat passes names and values alternately, ended by a null name. Until the element is linked
    // below, a failure has to delete it here.
    for (const XML_Char **a = attributes; a && a[0]; a += 2) {
        if (std::strlen(a[1]) > st->limits->max_attribute) {
            delete element;
            return st->Fail("attribute value too long");
        }
        if (!element->GetProperties()->AddField(a[0], a[1], 0)) {
            delete element;
            return st->Fail("out of memory");
        }
    }
    // Linked as soon as it starts, so an aborted parse can still free it from the root. A failed
    // AddChild has already deleted it.
    if (st->stack.empty()) {
        st->root = element;
    } else if (!st->stack.back()->AddChild(element)) {
        return st->Fail("out of memory");
    }
    st->stack.push_back(element);
    st->texts.emplace_back();
}

bool IsBlank(const std::string &text)
{
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

void XMLCALL OnEnd(void *data, const XML_Char *)
{
    auto *st = static_cast<ParseState *>(data);
    if (!st->failure.empty() || st->stack.empty())
        return;
    // An element with one space and a child ends up without a value; with the space alone it keeps
    // it.
    KLT_XmlElement *element = st->stack.back();
    std::string &text = st->texts.back();
    // Indentation between child elements is not text.
    if (!(element->Count() > 0 && IsBlank(text)) && !element->SetValue(text.c_str()))
        return st->Fail("out of memory");
    st->stack.pop_back();
    st->texts.pop_back();
}

void XMLCALL OnText(void *data, const XML_Char *text, int len)
{
    auto *st = static_cast<ParseState *>(data);
    if (!st->failure.empty() || st->texts.empty())
        return;
    // expat may deliver one run of text in several calls, so the pieces are appended and the limit
    // is checked against their sum.
    std::string &current = st->texts.back();
    if (current.size() + static_cast<size_t>(len) > st->limits->max_text)
        return st->Fail("element text too long");
    current.append(text, static_cast<size_t>(len));
}

// Without a document type a document can't define entities of its own, so its text can't grow
// through their expansion.
void XMLCALL OnDoctype(void *data, const XML_Char *, const XML_Char *, const XML_Char *, int)
{
    static_cast<ParseState *>(data)->Fail("document type declarations are not accepted");
}

void XMLCALL OnEntityDecl(void *data, const XML_Char *, int, const XML_Char *, int, const XML_Char *, const XML_Char *,
                          const XML_Char *, const XML_Char *)
{
    static_cast<ParseState *>(data)->Fail("entity declarations are not accepted");
}

int XMLCALL OnExternalEntity(XML_Parser, const XML_Char *, const XML_Char *, const XML_Char *, const XML_Char *)
{
    return XML_STATUS_ERROR; // never fetched
}

} // namespace

// *root is written only on success, and the tree then belongs to the caller.
int KLT_XmlParse(const char *data, size_t size, KLT_XmlElement **root, KLT_XmlError *error, const KLT_XmlLimits &limits)
{
    KLT_XmlError scratch;
    KLT_XmlError &err = error ? *error : scratch;
    err = KLT_XmlError{};
    if (!data || !root) {
        err.message = "no document";
        return 0;
    }
    if (size > limits.max_bytes) {
        err.message = "document too large";
        return 0;
    }
    ParseState st;
    st.limits = &limits;
    st.parser = XML_ParserCreate("UTF-8");
    if (!st.parser) {
        err.message = "out of memory";
        return 0;
    }
    XML_SetUserData(st.parser, &st);
    XML_SetElementHandler(st.parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(st.parser, OnText);
    XML_SetStartDoctypeDeclHandler(st.parser, OnDoctype);
    XML_SetEntityDeclHandler(st.parser, OnEntityDecl);
    XML_SetExternalEntityRefHandler(st.parser, OnExternalEntity);
    XML_SetParamEntityParsing(st.parser, XML_PARAM_ENTITY_PARSING_NEVER);

    // Fed in pieces so that int lengths never overflow.
    const size_t chunk = 1u << 20;
    bool ok = true;
    size_t pos = 0;
    // Runs at least once, so an empty document still reaches expat as a final piece of 0 bytes and
    // is refused there. With 1.5 MiB the pieces are 1048576 and 524288 bytes, and only the second
    // has last set.
    do {
        size_t n = size - pos < chunk ? size - pos : chunk;
        int last = pos + n >= size ? 1 : 0;
        if (XML_Parse(st.parser, data + pos, static_cast<int>(n), last) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        pos += n;
    } while (pos < size);

    if (!ok || !st.failure.empty() || !st.root || !st.stack.empty()) {
        // Has to be read before the parser is freed. A handler's own reason goes first, because
        // expat would only report that parsing was aborted.
        err.line = XML_GetCurrentLineNumber(st.parser);
        if (!st.failure.empty())
            err.message = st.failure;
        else if (!ok)
            err.message = XML_ErrorString(XML_GetErrorCode(st.parser));
        else
            err.message = "no root element";
        XML_ParserFree(st.parser);
        delete st.root;
        return 0;
    }
    XML_ParserFree(st.parser);
    *root = st.root;
    return 1;
}

int KLT_XmlParseFile(const char *path, KLT_XmlElement **root, KLT_XmlError *error, const KLT_XmlLimits &limits)
{
    KLT_XmlError scratch;
    KLT_XmlError &err = error ? *error : scratch;
    err = KLT_XmlError{};
    if (!path) {
        err.message = "no path";
        return 0;
    }
    // A document someone else may have named: a regular file only, opened without waiting.
    std::string data;
    if (!KLT_ReadRegularFile(path, limits.max_bytes, &data, &err.message))
        return 0;
    return KLT_XmlParse(data.data(), data.size(), root, &err, limits);
}

// ---- writer ------------------------------------------------------------------------------------

namespace {

// Tab, LF and CR become character references because a parser turns them into spaces when they
// stand raw in an attribute value.
void Escape(std::string &out, const char *text)
{
    for (const char *p = text; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += *p;
        }
    }
}

} // namespace

// Below 0x20 only tab, LF and CR pass; XML 1.0 has no way to carry the other control characters,
// nor U+FFFE and U+FFFF.
int KLT_XmlExporter::IsWritableText(const char *text)
{
    if (!text)
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p) {
        if (*p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r')
            return 0;
        KLT_U32 cp = 0;
        size_t n = KLT_Utf8Decode(reinterpret_cast<const char *>(p), 4, &cp);
        if (n == 0 || cp == 0xFFFE || cp == 0xFFFF)
            return 0;
        p += n;
    }
    return 1;
}

KLT_XmlExporter::KLT_XmlExporter()
{
    m_data = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    m_nValid = 1;
}

// The '>' is held back after StartElement so that attributes can still follow and an element
// without content can end as an empty tag.
void KLT_XmlExporter::CloseStartTag()
{
    if (m_tagOpen) {
        m_data += '>';
        m_tagOpen = false;
    }
}

// The checks run before any output, so a refused call leaves the document unchanged. Indentation
// is two spaces for each open parent.
int KLT_XmlExporter::StartElement(const char *name)
{
    if (!name || !*name || !IsWritableText(name) || std::strpbrk(name, " \t\n\r<>&\"'=/"))
        return 0;
    if (m_open.empty() && m_rootDone)
        return 0; // a second root element
    CloseStartTag();
    if (!m_open.empty()) {
        m_hasChildren.back() = true;
        m_data += '\n';
    }
    m_data.append(2 * m_open.size(), ' ');
    m_data += '<';
    m_data += name;
    m_open.emplace_back(name);
    m_hasChildren.push_back(false);
    m_tagOpen = true;
    return 1;
}

int KLT_XmlExporter::AddAttribute(const char *name, const char *value)
{
    if (!m_tagOpen || !name || !*name || std::strpbrk(name, " \t\n\r<>&\"'=/") || !IsWritableText(name) ||
        !IsWritableText(value ? value : ""))
        return 0;
    m_data += ' ';
    m_data += name;
    m_data += "=\"";
    Escape(m_data, value ? value : "");
    m_data += '"';
    return 1;
}

// Even null or "" closes the start tag: after it AddAttribute fails and EndElement writes a
// separate end tag.
int KLT_XmlExporter::AddText(const char *text)
{
    if (m_open.empty() || !IsWritableText(text ? text : ""))
        return 0;
    CloseStartTag();
    Escape(m_data, text ? text : "");
    return 1;
}

int KLT_XmlExporter::EndElement()
{
    if (m_open.empty())
        return 0;
    if (m_tagOpen) {
        m_data += "/>";
        m_tagOpen = false;
    } else {
        // The end tag gets its own line only after child elements; after plain text the line break
        // would become part of the value.
        if (m_hasChildren.back()) {
            m_data += '\n';
            m_data.append(2 * (m_open.size() - 1), ' ');
        }
        m_data += "</";
        m_data += m_open.back();
        m_data += '>';
    }
    m_open.pop_back();
    m_hasChildren.pop_back();
    if (m_open.empty()) {
        m_data += '\n';
        m_rootDone = true;
    }
    return 1;
}

// The document goes to a temporary file beside the target, since rename can't cross file systems.
// Readers of path see either the old or the new content, and a failure before the rename leaves
// the target untouched.
int KLT_XmlExporter::SaveToFile(const char *path) const
{
    if (!path || !*path || !m_open.empty() || !m_rootDone)
        return 0;
    std::string tmp = std::string(path) + ".tmp.XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        return 0;
    fchmod(fd, 0600);
    size_t done = 0;
    while (done < m_data.size()) {
        ssize_t n = write(fd, m_data.data() + done, m_data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            unlink(tmp.c_str());
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0 || rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return 0;
    }
    return 1;
}
