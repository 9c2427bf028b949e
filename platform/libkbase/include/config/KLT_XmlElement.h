// XML elements read from a file or a buffer, and the writer that produces XML text.
//
// The reader (expat) refuses documents with a document type declaration, so no entity is ever
// defined or expanded and nothing external is fetched; it also bounds the input size, the
// nesting depth, the number of elements and the length of each attribute and text.
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_List.h"

#include <cstddef>
#include <string>
#include <vector>

// One element: its child elements (the list, which owns them), its name, its text (character
// data directly inside it, or null) and its attributes (plain fields of the properties object,
// in document order).
class KLT_XmlElement : public KLT_List<KLT_XmlElement *>
{
public:
    KLT_XmlElement();
    ~KLT_XmlElement() override;
    KLT_XmlElement(const KLT_XmlElement &) = delete;
    KLT_XmlElement &operator=(const KLT_XmlElement &) = delete;

    const char *GetName() const { return m_name; }
    const char *GetValue() const { return m_value; }
    // Null or empty texts leave the member null (1); 0 when the copy cannot be allocated.
    int SetName(const char *name);
    int SetValue(const char *value);
    KLT_ConfigObj *GetProperties() { return &m_properties; }
    const KLT_ConfigObj *GetProperties() const { return &m_properties; }
    // Text of the attribute, or null.
    const char *GetAttribute(const char *name) const;
    // Appends a child element that the element takes over; 0 (child freed) on failure.
    int AddChild(KLT_XmlElement *child);

private:
    char *m_name = nullptr;
    char *m_value = nullptr;
    KLT_ConfigObj m_properties{"Properties"};
};

struct KLT_XmlLimits
{
    size_t max_bytes = 16u << 20;       // whole document
    unsigned max_depth = 256;           // nested elements
    unsigned max_elements = 1u << 20;   // elements in the document
    size_t max_attribute = 64u << 10;   // bytes of one attribute value
    size_t max_text = 4u << 20;         // bytes of one element's text
};

// Why a parse failed: a message and the line (0 when none applies).
struct KLT_XmlError
{
    std::string message;
    unsigned long line = 0;
};

// Parses a document into a new root element that the caller owns. 0 on failure, with the
// reason in *error; *root is untouched then.
int KLT_XmlParse(const char *data, size_t size, KLT_XmlElement **root, KLT_XmlError *error,
                 const KLT_XmlLimits &limits = {});
int KLT_XmlParseFile(const char *path, KLT_XmlElement **root, KLT_XmlError *error, const KLT_XmlLimits &limits = {});

// Writes an XML document into memory: elements, attributes and text, escaped. Texts must be
// UTF-8 without control characters other than tab, line feed and carriage return (the writer
// refuses others: they cannot be carried by XML 1.0).
class KLT_XmlExporter : public KLT_Object
{
public:
    KLT_XmlExporter();
    KLT_XmlExporter(const KLT_XmlExporter &) = delete;
    KLT_XmlExporter &operator=(const KLT_XmlExporter &) = delete;

    int StartElement(const char *name);
    // Only between StartElement and the element's first text or child.
    int AddAttribute(const char *name, const char *value);
    int AddText(const char *text);
    int EndElement();

    // The document so far (with its XML declaration); complete once every element has ended.
    const std::string &GetData() const { return m_data; }
    KLT_U32 GetDataLength() const { return static_cast<KLT_U32>(m_data.size()); }
    // Writes the complete document to a file (temporary file, sync, rename); 0 on failure or
    // while elements are still open.
    int SaveToFile(const char *path) const;

    // 1 when the text can be written as XML character data (valid UTF-8, no forbidden bytes).
    static int IsWritableText(const char *text);

private:
    void CloseStartTag();

    std::string m_data;
    std::vector<std::string> m_open;
    std::vector<bool> m_hasChildren; // per open element: a child element was written
    bool m_tagOpen = false;
    bool m_rootDone = false;
};
