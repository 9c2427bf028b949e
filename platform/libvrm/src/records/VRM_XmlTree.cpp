/*
 * Turns a configuration tree into XML elements and rebuilds it from them, both by recursion.
 * Writing passes every name and value through PutText, which encodes only text the exporter cannot
 * take and flags it; reading goes through GetText, which undoes that by the flag. An element of
 * another name, stray text or an unknown encoding ends the read with failure. The reader fills a
 * scratch object first, so the caller's tree changes only after the whole element has been
 * accepted.
 */
#include "VRM_XmlTree.h"

#include "KLT_ConfigObj.h"
#include "KLT_XmlElement.h"

#include <cstring>
#include <new>
#include <string>

namespace {

// Bounds the recursion in both directions, so that a deeply nested tree fails instead of
// exhausting the stack; the outermost object is depth 0.
constexpr unsigned kMaxDepth = 200;

// Keeps visible ASCII except the percent sign and writes each other byte as two hex digits: a
// space becomes %20, a percent sign %25.
std::string PercentEncode(const char *text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        if (*p > 0x20 && *p < 0x7F && *p != '%') {
            out += static_cast<char>(*p);
        } else {
            out += '%';
            out += hex[*p >> 4];
            out += hex[*p & 15];
        }
    }
    return out;
}

bool PercentDecode(const char *text, std::string *out)
{
    out->clear();
    for (const char *p = text; *p; ++p) {
        if (*p != '%') {
            *out += *p;
            continue;
        }
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            return -1;
        };
        int hi = digit(p[1]);
        // The second digit is looked at only when the first is valid, so a text ending in a lone %
        // is not read past its terminator.
        int lo = hi < 0 ? -1 : digit(p[2]);
        // A decoded zero byte is refused, as it would cut the text short once it is used as a C
        // string.
        if (lo < 0 || (hi == 0 && lo == 0))
            return false;
        *out += static_cast<char>(hi * 16 + lo);
        p += 2;
    }
    return true;
}

bool PutText(KLT_XmlExporter *exporter, const char *attribute, const char *flag, const char *text)
{
    text = text ? text : "";
    // The flag is written only for encoded text, so a plain value holding a % is read back
    // unchanged.
    if (KLT_XmlExporter::IsWritableText(text))
        return exporter->AddAttribute(attribute, text);
    return exporter->AddAttribute(attribute, PercentEncode(text).c_str()) && exporter->AddAttribute(flag, "pct");
}

bool GetText(const KLT_XmlElement *element, const char *attribute, const char *flag, std::string *out)
{
    const char *text = element->GetAttribute(attribute);
    if (!text)
        return false;
    const char *encoding = element->GetAttribute(flag);
    if (!encoding) {
        *out = text;
        return true;
    }
    return std::strcmp(encoding, "pct") == 0 && PercentDecode(text, out);
}

bool WriteNode(KLT_XmlExporter *exporter, const KLT_Field *node, unsigned depth)
{
    if (depth > kMaxDepth)
        return false;
    if (node->IsConfigObj()) {
        auto *obj = static_cast<const KLT_ConfigObj *>(node);
        if (!exporter->StartElement("Object") || !PutText(exporter, "name", "nameEnc", obj->GetName()))
            return false;
        for (KLT_Field *child = obj->GetHead(); child; child = child->GetNext())
            if (!WriteNode(exporter, child, depth + 1))
                return false;
        return exporter->EndElement();
    }
    return exporter->StartElement("Field") && PutText(exporter, "name", "nameEnc", node->GetName()) &&
           PutText(exporter, "value", "valueEnc", node->GetValue()) && exporter->EndElement();
}

bool ReadChildren(const KLT_XmlElement *element, KLT_ConfigObj *obj, unsigned depth)
{
    if (depth > kMaxDepth || element->GetValue())
        return false;
    for (auto *it = element->GetHead(); it; it = it->next) {
        const KLT_XmlElement *child = it->GetValue();
        std::string name;
        if (!child->GetName() || !GetText(child, "name", "nameEnc", &name))
            return false;
        if (std::strcmp(child->GetName(), "Object") == 0) {
            KLT_ConfigObj *sub = obj->AddConfigObj(name.c_str());
            if (!sub || !ReadChildren(child, sub, depth + 1))
                return false;
        } else if (std::strcmp(child->GetName(), "Field") == 0) {
            std::string value;
            if (child->Count() || child->GetValue() || !GetText(child, "value", "valueEnc", &value) ||
                !obj->AddField(name.c_str(), value.c_str(), 0))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int VRM_WriteXmlObject(KLT_XmlExporter *exporter, const KLT_ConfigObj *obj)
{
    return exporter && obj && WriteNode(exporter, obj, 0) ? 1 : 0;
}

int VRM_ReadXmlObject(const KLT_XmlElement *element, KLT_ConfigObj *obj)
{
    if (!element || !obj || !element->GetName() || std::strcmp(element->GetName(), "Object") != 0)
        return 0;
    // Takes the name of obj, not that of the element, so the assignment below replaces only the
    // children.
    KLT_ConfigObj read(obj->GetName() ? obj->GetName() : "");
    if (!ReadChildren(element, &read, 0))
        return 0;
    *obj = read;
    return 1;
}
