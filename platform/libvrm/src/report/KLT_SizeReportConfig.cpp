// Catalogue records, user lists and whole reports as configuration objects.
#include "KLT_ConfigObj.h"
#include "KLT_EncodedConfigObj.h"
#include "KLT_Report.h"
#include "KLT_SizeReport.h"
#include "KLT_UserList.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <new>
#include <string>

namespace {

using TextGet = const char *(KLT_SizeReportInfo::*)() const;
using TextSet = void (KLT_SizeReportInfo::*)(const char *);
// Ties a stored field name to its getter and setter, so that Serialize and Deserialize run over
// the same table and can't drift apart. size is the room given to GetField and must not exceed the
// 260-byte buffer in Deserialize.
struct TextField
{
    const char *name;
    TextGet get;
    TextSet set;
    KLT_U32 size;
};
// The names are the keys in stored objects. Renaming one makes Deserialize skip the value in
// objects saved under the old name.
const TextField kTexts[] = {
    {"FileName", &KLT_SizeReportInfo::GetFileName, &KLT_SizeReportInfo::SetFileName, 260},
    {"Date", &KLT_SizeReportInfo::GetDate, &KLT_SizeReportInfo::SetDate, 64},
    {"Time", &KLT_SizeReportInfo::GetTime, &KLT_SizeReportInfo::SetTime, 64},
    {"HostName", &KLT_SizeReportInfo::GetHostName, &KLT_SizeReportInfo::SetHostName, 260},
    {"UserName", &KLT_SizeReportInfo::GetUserName, &KLT_SizeReportInfo::SetUserName, 260},
    {"ReportTitle", &KLT_SizeReportInfo::GetReportTitle, &KLT_SizeReportInfo::SetReportTitle, 260},
    {"CommandName", &KLT_SizeReportInfo::GetCommandName, &KLT_SizeReportInfo::SetCommandName, 260},
    {"Label", &KLT_SizeReportInfo::GetLabel, &KLT_SizeReportInfo::SetLabel, 260},
    {"InputSignature", &KLT_SizeReportInfo::GetInputSignature, &KLT_SizeReportInfo::SetInputSignature, 260},
    {"InputDescription", &KLT_SizeReportInfo::GetInputDescription, &KLT_SizeReportInfo::SetInputDescription, 260},
};

struct U32Field
{
    const char *name;
    KLT_U32 (KLT_SizeReportInfo::*get)() const;
    void (KLT_SizeReportInfo::*set)(KLT_U32);
};
const U32Field kU32s[] = {
    {"CommandId", &KLT_SizeReportInfo::GetCommandId, &KLT_SizeReportInfo::SetCommandId},
    {"ReportStatus", &KLT_SizeReportInfo::GetReportStatus, &KLT_SizeReportInfo::SetReportStatus},
    {"TotalDirs", &KLT_SizeReportInfo::GetTotalDirs, &KLT_SizeReportInfo::SetTotalDirs},
    {"TotalFiles", &KLT_SizeReportInfo::GetTotalFiles, &KLT_SizeReportInfo::SetTotalFiles},
    {"ProcessedDirs", &KLT_SizeReportInfo::GetProcessedDirs, &KLT_SizeReportInfo::SetProcessedDirs},
    {"ProcessedFiles", &KLT_SizeReportInfo::GetProcessedFiles, &KLT_SizeReportInfo::SetProcessedFiles},
    {"ExcludedDirs", &KLT_SizeReportInfo::GetExcludedDirs, &KLT_SizeReportInfo::SetExcludedDirs},
    {"ExcludedFiles", &KLT_SizeReportInfo::GetExcludedFiles, &KLT_SizeReportInfo::SetExcludedFiles},
    {"ReportLevels", &KLT_SizeReportInfo::GetReportLevels, &KLT_SizeReportInfo::SetReportLevels},
    {"FilesPerDir", &KLT_SizeReportInfo::GetFilesPerDir, &KLT_SizeReportInfo::SetFilesPerDir},
};

struct U64Field
{
    const char *name;
    KLT_U64 (KLT_SizeReportInfo::*get)() const;
    void (KLT_SizeReportInfo::*set)(KLT_U64);
};
const U64Field kU64s[] = {
    {"AbsTime", &KLT_SizeReportInfo::GetAbsTime, &KLT_SizeReportInfo::SetAbsTime},
    {"TotalSpace", &KLT_SizeReportInfo::GetTotalSpace, &KLT_SizeReportInfo::SetTotalSpace},
    {"ProcessedSpace", &KLT_SizeReportInfo::GetProcessedSpace, &KLT_SizeReportInfo::SetProcessedSpace},
    {"ExcludedSpace", &KLT_SizeReportInfo::GetExcludedSpace, &KLT_SizeReportInfo::SetExcludedSpace},
};

// The position of a character is its 6-bit value: encoding indexes this string, decoding searches
// it.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends the Base64 text of size bytes.
void Base64Append(const char *in, size_t size, std::string &out)
{
    size_t i = 0;
    // Three bytes make one 24-bit number, cut into four 6-bit indices from the top: "Man" is
    // 0x4D616E, indices 19, 22, 5 and 46, giving "TWFu".
    for (; i + 2 < size; i += 3) {
        // The casts to KLT_U8 matter where char is signed: a byte of 0x80 or more would otherwise
        // extend its sign over the neighbouring bits.
        KLT_U32 v = KLT_U32(KLT_U8(in[i])) << 16 | KLT_U32(KLT_U8(in[i + 1])) << 8 | KLT_U8(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out.push_back(kBase64[(v >> s) & 63]);
    }
    // One leftover byte gives two characters and "==", two give three and "=": "M" becomes "TQ==",
    // "Ma" becomes "TWE=". Text that is encoded in pieces must therefore break only at multiples
    // of three bytes.
    if (i < size) {
        KLT_U32 v = KLT_U32(KLT_U8(in[i])) << 16 | (i + 1 < size ? KLT_U32(KLT_U8(in[i + 1])) << 8 : 0);
        out.push_back(kBase64[(v >> 18) & 63]);
        out.push_back(kBase64[(v >> 12) & 63]);
        out.push_back(i + 1 < size ? kBase64[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
}

// Counts a started group as a whole one: 4 bytes give 6 / 3 * 4 = 8 characters, and 0 bytes give
// 0.
size_t Base64Size(size_t size)
{
    return (size + 2) / 3 * 4;
}

std::string Base64Encode(const std::string &in)
{
    std::string out;
    out.reserve(Base64Size(in.size()));
    Base64Append(in.data(), in.size(), out);
    return out;
}

// Accepts only full groups of four with no line breaks or spaces. Empty text decodes to no bytes
// and succeeds. On failure out may already hold the groups decoded so far.
bool Base64Decode(const char *in, std::string *out)
{
    size_t len = std::strlen(in);
    if (len % 4)
        return false;
    out->clear();
    out->reserve(len / 4 * 3);
    for (size_t i = 0; i < len; i += 4) {
        KLT_U32 v = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = in[i + k];
            const char *p = c ? std::strchr(kBase64, c) : nullptr;
            // Padding is taken only as the third or fourth character of the last group. It still
            // shifts v, so the real bits end up in their usual places.
            if (c == '=' && i + 4 == len && k >= 2) {
                ++pad;
                v <<= 6;
                continue;
            }
            // Rejects characters outside the alphabet, and also any that follow padding, as in
            // "TQ=A".
            if (!p || pad)
                return false;
            v = v << 6 | KLT_U32(p - kBase64);
        }
        // Each '=' drops one byte from the end: "TQ==" gives v = 0x4D0000 with pad 2, so only 0x4D
        // is written.
        out->push_back(char(v >> 16));
        if (pad < 2)
            out->push_back(char(v >> 8));
        if (pad < 1)
            out->push_back(char(v));
    }
    return true;
}

} // namespace

// ---- catalogue record --------------------------------------------------------------------------

int KLT_SizeReportInfo::Serialize(KLT_ConfigObj *obj) const
{
    if (!obj)
        return 0;
    // Once an AddField fails, ok stays 0 and no further field is added; those already added remain
    // in obj.
    int ok = obj->AddField("ReportId", m_reportId, 0);
    for (const U32Field &f : kU32s)
        ok = ok && obj->AddField(f.name, (this->*f.get)(), 0);
    for (const U64Field &f : kU64s)
        ok = ok && obj->AddField(f.name, (this->*f.get)(), 0);
    for (const TextField &f : kTexts)
        ok = ok && obj->AddField(f.name, (this->*f.get)(), 0);
    return ok ? 1 : 0;
}

int KLT_SizeReportInfo::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    KLT_U32 id = 0;
    // The id is the one required field, which is why it isn't in the tables. Without it nothing in
    // the record is changed.
    if (!obj->GetField("ReportId", &id))
        return 0;
    m_reportId = id;
    // A field that is absent leaves the member at its present value, so start from a fresh record
    // if old values must not show through.
    for (const U32Field &f : kU32s) {
        KLT_U32 v;
        if (obj->GetField(f.name, &v))
            (this->*f.set)(v);
    }
    for (const U64Field &f : kU64s) {
        KLT_U64 v;
        if (obj->GetField(f.name, &v))
            (this->*f.set)(v);
    }
    char text[260];
    for (const TextField &f : kTexts)
        if (obj->GetField(f.name, text, f.size))
            (this->*f.set)(text);
    return 1;
}

// ---- user list ---------------------------------------------------------------------------------

int KLT_UserList::Serialize(KLT_ConfigObj *obj) const
{
    if (!obj)
        return 0;
    // The id counter is stored next to the users, since it can't be derived from them once the
    // last ones have been removed.
    int ok = obj->AddField("ReportId", m_reportId, 0) && obj->AddField("NextUserId", GetNextItemId(), 0);
    for (Item *it = GetHead(); it && ok; it = it->next) {
        const KLT_UserInfo *u = it->GetValue();
        KLT_ConfigObj *child = obj->AddConfigObj("User");
        ok = child && child->AddField("Id", it->GetId(), 0) && child->AddField("Name", it->GetName() ? it->GetName() : "", 0) &&
             child->AddField("UserName", u->GetUserName(), 0) && child->AddField("UserId", u->GetUserId(), 0) &&
             child->AddField("TotalFiles", u->GetTotalFiles(), 0) && child->AddField("TotalSpace", u->GetTotalSpace(), 0);
    }
    return ok ? 1 : 0;
}

int KLT_UserList::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    // The old users go first. If a later entry is bad, the call returns 0 with the users read up
    // to then still in the list.
    ClearAll();
    KLT_U32 report_id = KLT_NO_ID, next_id = 0;
    obj->GetField("ReportId", &report_id);
    obj->GetField("NextUserId", &next_id);
    m_reportId = report_id;
    char name[4096], user_name[260];
    for (KLT_Field *f = obj->GetHead(); f; f = f->GetNext()) {
        // ReportId and NextUserId are in the same field list as the users, so anything but a
        // nested object named "User" is passed over.
        if (!f->IsConfigObj() || !f->GetName() || std::strcmp(f->GetName(), "User") != 0)
            continue;
        auto *child = static_cast<KLT_ConfigObj *>(f);
        KLT_U32 id = 0, user_id = KLT_NO_ID, files = 0;
        KLT_U64 space = 0;
        // Unlike the two list fields above, which have defaults, a user must have all six of its
        // fields.
        if (!child->GetField("Id", &id) || !child->GetField("Name", name, sizeof name) ||
            !child->GetField("UserName", user_name, sizeof user_name) || !child->GetField("UserId", &user_id) ||
            !child->GetField("TotalFiles", &files) || !child->GetField("TotalSpace", &space))
            return 0;
        auto *u = new (std::nothrow) KLT_UserInfo(user_name);
        if (!u)
            return 0;
        u->SetUserId(user_id);
        u->SetTotalFiles(files);
        u->SetTotalSpace(space);
        // The list owns the user only once the add succeeds; until then it must be deleted here.
        if (!AddItemToTail(u, name, id)) {
            delete u;
            return 0;
        }
    }
    // Set after the loop, so the stored counter stands whatever adding the items did to it. It is
    // 0 if the object had none.
    SetNextItemId(next_id);
    return 1;
}

// ---- whole report ------------------------------------------------------------------------------

int KLT_SizeReport::Save(KLT_ConfigObj *obj, KLT_SizeReporter *) const
{
    if (!obj)
        return 0;
    std::string image;
    KLT_U32 error = 0;
    if (!SaveToBuffer(&image, &error)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReport::Save: cannot encode report (ERR:%" PRIu32 ")", error);
        return 0;
    }
    return Save(obj, image);
}

// Puts the record's fields directly into obj, the users into a child, and the image into a text
// field. Base64 has no zero bytes, so passing it as a C string loses nothing. A failure part way
// leaves the fields added before it.
int KLT_SizeReport::Save(KLT_ConfigObj *obj, const std::string &image) const
{
    if (!obj)
        return 0;
    KLT_ConfigObj *users = nullptr;
    return Serialize(obj) && obj->AddConfigObj("Users", &users) && m_userList.Serialize(users) &&
                   obj->AddField("ReportImage", Base64Encode(image).c_str(), 0)
               ? 1
               : 0;
}

// Writes the same fields as Save, in the same order, but as encoded text. The small parts go
// through a temporary object; the image bypasses it. On running out of memory after the image is
// made, text is left empty.
int KLT_SizeReport::SaveEncoded(std::string *text, KLT_U32 *error) const
{
    KLT_U32 scratch = 0;
    // Lets the code below set an error without asking each time whether the caller wanted one.
    KLT_U32 &code = error ? *error : scratch;
    try {
        KLT_ConfigObj head("ReportObj");
        KLT_ConfigObj *users = nullptr;
        if (!Serialize(&head) || !head.AddConfigObj("Users", &users) || !m_userList.Serialize(users)) {
            code = ENOMEM;
            return 0;
        }
        std::string image;
        if (!SaveToBuffer(&image, &code))
            return 0;
        // The Base64 text goes straight into the reply, a piece at a time: besides the image
        // and the text, nothing holds the report's bytes.
        text->clear();
        KLT_EncodedConfigObj::EncodeChildren(head, text);
        // Reserving the encoded size at once avoids growing the string while appending, when the
        // old and the new buffer would exist together.
        text->reserve(text->size() + 16 + Base64Size(image.size()));
        KLT_EncodedConfigObj::BeginField(text, "ReportImage");
        std::string piece;
        // 3 << 14 is 49152 bytes, or exactly 65536 characters without padding. An image of 100000
        // bytes goes out as 49152, 49152 and 1696 bytes, and only the last piece ends in "=".
        constexpr size_t kPiece = 3u << 14; // whole groups of three bytes
        for (size_t at = 0; at < image.size(); at += kPiece) {
            // Clearing keeps the capacity, so later pieces reuse the first one's buffer.
            piece.clear();
            Base64Append(image.data() + at, std::min(kPiece, image.size() - at), piece);
            KLT_EncodedConfigObj::AppendValue(text, piece.data(), piece.size());
        }
        KLT_EncodedConfigObj::EndField(text);
    } catch (const std::bad_alloc &) {
        text->clear();
        code = ENOMEM;
        return 0;
    }
    code = 0;
    return 1;
}

// Extracts the decoded image without loading it into a report. Returns 0 if the field is missing,
// is a nested object, has no value or isn't valid Base64.
int KLT_SizeReport::GetImage(KLT_ConfigObj *obj, std::string *image)
{
    KLT_Field *field = nullptr;
    return obj && image && obj->GetFieldByName("ReportImage", &field) && !field->IsConfigObj() && field->GetValue() &&
                   Base64Decode(field->GetValue(), image)
               ? 1
               : 0;
}

// Reads only the image; the record fields and the user list stored beside it are not consulted
// here.
int KLT_SizeReport::Load(KLT_ConfigObj *obj)
{
    KLT_Field *field = nullptr;
    std::string image;
    if (!obj || !obj->GetFieldByName("ReportImage", &field) || field->IsConfigObj() || !field->GetValue() ||
        !Base64Decode(field->GetValue(), &image)) {
        // A bad object leaves the report empty, not with its former content.
        ClearAll();
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeReport::Load: invalid report object");
        return 0;
    }
    return LoadFromBuffer(image.data(), image.size(), 1, nullptr);
}
