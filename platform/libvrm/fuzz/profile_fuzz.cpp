// Feeds arbitrary bytes to the profile reader: it must refuse them cleanly, or read a profile
// that writes and reads back to the same profile.
#include "../src/records/VRM_XmlTree.h"
#include "KLT_Report.h"
#include "KLT_SizeCommand.h"
#include "KLT_XmlElement.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// Turns a command into text through its serialized object, so that two commands can be compared as
// strings; a command that cannot be serialized or saved traps instead of giving an empty text.
std::string Text(KLT_SizeCommand &command)
{
    KLT_ConfigObj obj("SizeCommand");
    std::string text;
    KLT_U32 error = 0;
    if (!command.Serialize(&obj) || !obj.SaveToBuffer(text, KLT_GetDck(), &error))
        __builtin_trap();
    return text;
}

bool Read(const char *data, size_t size, KLT_SizeCommand *command)
{
    KLT_XmlElement *root = nullptr;
    if (!KLT_XmlParse(data, size, &root, nullptr))
        return false;
    // Frees the tree on each return below.
    std::unique_ptr<KLT_XmlElement> owner(root);
    // The root must hold exactly one child, the object itself; this also keeps GetHead() from
    // being used on an empty list. The root's name is not checked.
    if (root->Count() != 1)
        return false;
    KLT_ConfigObj obj("SizeCommand");
    return VRM_ReadXmlObject(root->GetHead()->GetValue(), &obj) && command->Deserialize(&obj);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (KLT_SetReportEcho(false), true);
    (void)quiet;
    KLT_SizeCommand command(nullptr);
    if (!Read(reinterpret_cast<const char *>(data), size, &command))
        return 0;
    KLT_ConfigObj obj("SizeCommand");
    KLT_XmlExporter out;
    // Read expects the object one level below the root, hence the enclosing element.
    if (!command.Serialize(&obj) || !out.StartElement("OrvandiProfile") || !VRM_WriteXmlObject(&out, &obj) || !out.EndElement())
        __builtin_trap();
    KLT_SizeCommand again(nullptr);
    // Text(again) is reached only after Read has filled again.
    if (!Read(out.GetData().data(), out.GetData().size(), &again) || Text(again) != Text(command))
        __builtin_trap();
    return 0;
}
