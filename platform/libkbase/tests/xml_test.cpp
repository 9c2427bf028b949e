/*
 * Tests the XML writer and reader, together and apart. The writer is driven as a sequence of
 * start, attribute, text and end calls, and its result is parsed again from memory or from a file.
 * The reader is also given documents it must refuse, and the element class is checked for how it
 * stores empty texts.
 */
#include "KLT_XmlElement.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Returns null when the document is refused, with the reason in *error if given. Otherwise the
// caller owns the root element, which the smart pointer deletes.
std::unique_ptr<KLT_XmlElement> Parse(const std::string &text, KLT_XmlError *error = nullptr, const KLT_XmlLimits &limits = {})
{
    KLT_XmlElement *root = nullptr;
    if (!KLT_XmlParse(text.data(), text.size(), &root, error, limits))
        return nullptr;
    return std::unique_ptr<KLT_XmlElement>(root);
}

TEST(XmlWriterReader, RoundTripKeepsNamesAttributesAndTexts)
{
    // XML readers turn a raw tab or line end in an attribute into a blank, and CR LF in a text
    // into LF. The value comes back unchanged only if the writer escapes these characters as well
    // as the markup.
    const char *tricky = "a<b>&\"c' \t tab\nline\r\nend \xC3\xA9";
    KLT_XmlExporter out;
    ASSERT_TRUE(out.StartElement("Root"));
    ASSERT_TRUE(out.AddAttribute("version", "1"));
    ASSERT_TRUE(out.StartElement("Leaf"));
    ASSERT_TRUE(out.AddAttribute("value", tricky));
    ASSERT_TRUE(out.EndElement());
    ASSERT_TRUE(out.StartElement("Text"));
    ASSERT_TRUE(out.AddText(tricky));
    ASSERT_TRUE(out.EndElement());
    ASSERT_TRUE(out.StartElement("Empty"));
    ASSERT_TRUE(out.EndElement());
    ASSERT_TRUE(out.EndElement());
    EXPECT_FALSE(out.StartElement("Second")) << "one root element only";

    KLT_XmlError error;
    // Also shows that the refused second root left nothing behind in the output.
    auto root = Parse(out.GetData(), &error);
    ASSERT_TRUE(root) << error.message;
    EXPECT_STREQ(root->GetName(), "Root");
    EXPECT_STREQ(root->GetAttribute("version"), "1");
    EXPECT_EQ(root->GetValue(), nullptr) << "indentation is not text";
    ASSERT_EQ(root->Count(), 3u);
    KLT_XmlElement *leaf = root->GetHead()->GetValue();
    KLT_XmlElement *text = root->GetHead()->next->GetValue();
    KLT_XmlElement *empty = root->GetTail()->GetValue();
    EXPECT_STREQ(leaf->GetAttribute("value"), tricky);
    EXPECT_STREQ(text->GetValue(), tricky);
    EXPECT_EQ(empty->GetValue(), nullptr);
    EXPECT_EQ(empty->GetAttribute("value"), nullptr);
}

TEST(XmlWriterReader, WriterRefusesWhatXmlCannotCarry)
{
    KLT_XmlExporter out;
    EXPECT_FALSE(out.AddText("x")) << "no open element";
    ASSERT_TRUE(out.StartElement("Root"));
    // XML 1.0 has no way to carry the control character 7, and the next value ends in the middle
    // of a UTF-8 character.
    EXPECT_FALSE(out.AddAttribute("a", "bell\x07"));
    EXPECT_FALSE(out.AddAttribute("a", "bad \xC3"));
    EXPECT_FALSE(out.AddAttribute("a b", "x"));
    EXPECT_FALSE(out.StartElement("a<b"));
    EXPECT_FALSE(out.SaveToFile("/tmp/never-written.xml")) << "element still open";
    // One call closes the root and the next one fails, so the refused element "a<b" was not left
    // open.
    ASSERT_TRUE(out.EndElement());
    EXPECT_FALSE(out.EndElement());
}

TEST(XmlWriterReader, SaveToFileWritesTheDocument)
{
    char dir[] = "/tmp/kbase-xml-XXXXXX";
    // mkdtemp writes the final name into the array, so it cannot be a constant.
    ASSERT_TRUE(mkdtemp(dir));
    std::string path = std::string(dir) + "/doc.xml";
    KLT_XmlExporter out;
    ASSERT_TRUE(out.StartElement("Root"));
    ASSERT_TRUE(out.AddText("body"));
    ASSERT_TRUE(out.EndElement());
    ASSERT_TRUE(out.SaveToFile(path.c_str()));
    KLT_XmlElement *root = nullptr;
    KLT_XmlError error;
    ASSERT_TRUE(KLT_XmlParseFile(path.c_str(), &root, &error)) << error.message;
    EXPECT_STREQ(root->GetValue(), "body");
    // The parser hands the root over to its caller, who has to delete it.
    delete root;
    unlink(path.c_str());
    rmdir(dir);
}

TEST(XmlReader, RefusesHostileAndMalformedDocuments)
{
    std::string big_attribute = "<a v=\"" + std::string(70000, 'x') + "\"/>";
    std::string deep;
    // The 300 levels are closed properly below, so only the nesting limit can refuse this
    // document.
    for (int i = 0; i < 300; ++i)
        deep += "<d>";
    for (int i = 0; i < 300; ++i)
        deep += "</d>";
    struct Case
    {
        const char *what;
        std::string text;
        const char *reason; // fragment of the message, or null for any
    } cases[] = {
        {"entity expansion",
         "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 \"&lol;&lol;&lol;&lol;\">]>"
         "<lolz>&lol2;</lolz>",
         "document type"},
        {"external entity", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>",
         "document type"},
        {"external DTD", "<!DOCTYPE r SYSTEM \"http://example.invalid/r.dtd\"><r/>", "document type"},
        {"undefined entity", "<r>&x;</r>", nullptr},
        {"huge attribute", big_attribute, "attribute"},
        {"deep nesting", deep, "nested"},
        {"unclosed element", "<r><a></r>", nullptr},
        {"no element", "   ", nullptr},
        {"two roots", "<a/><b/>", nullptr},
    };
    for (const Case &c : cases) {
        KLT_XmlError error;
        EXPECT_FALSE(Parse(c.text, &error)) << c.what;
        // A refusal has to come with a message even where the table expects no particular wording.
        EXPECT_FALSE(error.message.empty()) << c.what;
        if (c.reason) {
            EXPECT_NE(error.message.find(c.reason), std::string::npos) << c.what << ": " << error.message;
        }
    }
    KLT_XmlLimits small;
    // The limit applies to the whole document, here 23 bytes, not to the text inside the element,
    // which is exactly 10.
    small.max_bytes = 10;
    KLT_XmlError error;
    EXPECT_FALSE(Parse("<root>0123456789</root>", &error, small));
    EXPECT_NE(error.message.find("too large"), std::string::npos);
}

TEST(XmlElement, EmptyTextsLeaveMembersNull)
{
    KLT_XmlElement e;
    // An empty text is accepted but stored as null, and null clears an earlier name. Code that
    // reads a name or value therefore has to expect null.
    EXPECT_EQ(e.SetName(""), 1);
    EXPECT_EQ(e.GetName(), nullptr);
    EXPECT_EQ(e.SetName("n"), 1);
    EXPECT_STREQ(e.GetName(), "n");
    EXPECT_EQ(e.SetName(nullptr), 1);
    EXPECT_EQ(e.GetName(), nullptr);
    EXPECT_EQ(e.SetValue(nullptr), 1);
    EXPECT_EQ(e.GetValue(), nullptr);
}

} // namespace
