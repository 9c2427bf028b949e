// Objects encoded once and sent many times.
//
// A KLT_EncodedConfigObj holds the codec text of its children (the lines between its own "O"
// line and its "E" line), shared by every tree that links such an object: encoding a tree that
// holds one (KLT_SaveConfigText) hands the shared text out as a piece of its own,
// without a copy, and the receiver reads an ordinary object. Its children are not kept as
// nodes: such an object is made to be sent, not to be read where it was made.
//
//   std::string text;
//   KLT_EncodedConfigObj::EncodeChildren(object, &text);
//   KLT_EncodedConfigObj::BeginField(&text, "Image");
//   KLT_EncodedConfigObj::AppendValue(&text, bytes, size);
//   KLT_EncodedConfigObj::EndField(&text);
//   reply->AddField("ReportObj", new KLT_EncodedConfigObj("ReportObj", shared_text), 0);
#pragma once

#include "KLT_ConfigObj.h"

#include <memory>
#include <string>
#include <vector>

// An encoded tree in pieces, in order: texts of its own and the shared texts of encoded
// objects, which are referred to, not copied.
class KLT_ConfigText
{
public:
    size_t Size() const;
    size_t Count() const { return m_parts.size(); }
    const std::string &Piece(size_t i) const;
    // The text of its own at the end, to append to.
    std::string &Tail();
    void Share(std::shared_ptr<const std::string> text);
    // Moves the pieces of another text to the end; a short text of its own at the other's
    // start joins the one at this end.
    void Append(KLT_ConfigText &&other);
    void Clear() { m_parts.clear(); }
    // Every piece in one text (the shared ones copied).
    std::string Join() &&;

private:
    struct Part
    {
        std::string own;
        std::shared_ptr<const std::string> shared;
    };
    std::vector<Part> m_parts;
};

// The codec's text of a tree (KLT_ConfigObj::SaveToBuffer) in pieces: the texts of encoded
// objects are not copied. 0 with an error code.
int KLT_SaveConfigText(const KLT_ConfigObj &root, KLT_ConfigText *out, const char *key, KLT_U32 *error);

class KLT_EncodedConfigObj : public KLT_ConfigObj
{
public:
    using Text = std::shared_ptr<const std::string>;
    // children: the codec lines of the children (EncodeChildren and the field lines below).
    KLT_EncodedConfigObj(const char *name, Text children);
    void Destroy() override { delete this; }
    // A copy shares the text.
    KLT_Field *Clone() const override;
    const Text &GetEncodedChildren() const { return m_text; }

    // Appends the codec lines of every child of the object (objects with their subtrees).
    static void EncodeChildren(const KLT_ConfigObj &object, std::string *text);
    // Appends the line of a plain field in three steps, so that a long value is written in
    // parts as it is made: the name, the value's bytes (escaped as the codec escapes them),
    // the end of the line.
    static void BeginField(std::string *text, const char *name);
    static void AppendValue(std::string *text, const char *data, size_t size);
    static void EndField(std::string *text);

private:
    Text m_text;
};
