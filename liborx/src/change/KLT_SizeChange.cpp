/*
 * Holds one change in space or file count, with its type, name, two values and percentage, and
 * renders it as text, icons or config fields. The change type steers nearly everything: the total
 * the percentage is measured against, the wording, the sign and the icon. Types for new and
 * deleted entries take their amount from m_value1 alone, while the others compare m_value1, the
 * earlier value, with m_value2. SetChangePercent must run after type and values are set, because
 * the percent text, status and percent icon only read its stored result.
 */
#include "KLT_SizeChange.h"

#include "KLT_ConfigObj.h"
#include "KLT_Format.h"
#include "KLT_OutputFormat.h"
#include "KLT_Report.h"
#include "KLT_SizeChangeReport.h"
#include "KLT_Text.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string FormatSize(KLT_U64 bytes)
{
    char text[260];
    // The returned text becomes a std::string before the local buffer goes out of scope.
    return KLT_FormatSize(bytes, text, sizeof text);
}

// Copies a text into a buffer, cut on a character boundary.
int CopyText(const std::string &text, char *buffer, KLT_U32 size)
{
    // A zero size is refused first, because size - 1 would wrap round to a huge limit.
    if (!buffer || size == 0)
        return 0;
    // The size includes the ending zero, so 8 leaves 7 bytes of text. If a two-byte character
    // would straddle that limit, 6 are copied. A shortened text still returns 1.
    size_t len = KLT_Utf8Prefix(text.data(), text.size() < size - 1 ? text.size() : size - 1);
    std::memcpy(buffer, text.data(), len);
    buffer[len] = 0;
    return 1;
}

std::string InvalidType(KLT_U32 type)
{
    char text[64];
    std::snprintf(text, sizeof text, "Invalid change type (%" PRIu32 ")", type);
    return text;
}

} // namespace

KLT_SizeChange::KLT_SizeChange() { m_nValid = 1; }

KLT_SizeChange::~KLT_SizeChange() { std::free(m_name); }

void KLT_SizeChange::SetName(const char *name)
{
    // The old name is freed before the new one is copied, so the argument must not point into the
    // current name. A null or empty argument leaves the change without a name.
    std::free(m_name);
    m_name = nullptr;
    if (!name || !*name)
        return;
    m_name = KLT_StrDupHeap(name);
    if (!m_name)
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChange::SetName: cannot alloc memory buffer");
}

void KLT_SizeChange::SetChangePercent(const KLT_SizeChangeReport *report)
{
    // The values are unsigned, so the smaller is taken from the larger; a plain subtraction would
    // wrap round for a decrease.
    KLT_U64 difference = m_value1 > m_value2 ? m_value1 - m_value2 : m_value2 - m_value1;
    KLT_U64 amount = difference;
    KLT_U64 total = report ? report->GetTotalSpace1() : 0;
    // File counts are measured against the first report's file total, everything else against its
    // space. A directory going from 100 to 150 in a total of 1000 is 5 percent; a new file of 30
    // is 3 percent. The range test below needs the new and deleted types to have neighbouring
    // values, from KLT_CHANGE_NEW_DIR to KLT_CHANGE_DELETED_FILE.
    if (m_changeType == KLT_CHANGE_TOTAL_FILES || m_changeType == KLT_CHANGE_DIR_FILES)
        total = report ? report->GetTotalFiles1() : 0;
    else if (m_changeType >= KLT_CHANGE_NEW_DIR && m_changeType <= KLT_CHANGE_DELETED_FILE)
        amount = m_value1;
    // Without a report, or with an empty first total, there is nothing to divide by: any amount
    // counts as 100 percent and none as 0.
    if (total == 0)
        m_percent = amount ? 100.0 : 0.0;
    else
        m_percent = static_cast<double>(amount) / static_cast<double>(total) * 100.0;
}

std::string KLT_SizeChange::BuildDescription() const
{
    const char *word = IsIncrease() ? "increased" : "decreased";
    // The totals have no name to show; for the other types a missing name leaves the text after
    // the colon empty.
    std::string name = m_name ? m_name : "";
    switch (m_changeType) {
    case KLT_CHANGE_TOTAL_SPACE:
        return std::string("Total disk space ") + word;
    case KLT_CHANGE_TOTAL_FILES:
        return std::string("Total file count ") + word;
    case KLT_CHANGE_DIR_SPACE:
        return std::string("Directory disk space ") + word + ": " + name;
    case KLT_CHANGE_DIR_FILES:
        return std::string("Directory file count ") + word + ": " + name;
    case KLT_CHANGE_FILE_SIZE:
        return std::string("File size ") + word + ": " + name;
    case KLT_CHANGE_NEW_DIR:
        return "New directory: " + name;
    case KLT_CHANGE_NEW_FILE:
        return "New file: " + name;
    case KLT_CHANGE_DELETED_DIR:
        return "Directory deleted: " + name;
    case KLT_CHANGE_DELETED_FILE:
        return "File deleted: " + name;
    default:
        return InvalidType(m_changeType);
    }
}

std::string KLT_SizeChange::BuildChangeString() const
{
    const char *sign = IsIncrease() ? "+" : "-";
    KLT_U64 difference = m_value1 > m_value2 ? m_value1 - m_value2 : m_value2 - m_value1;
    char text[260];
    switch (m_changeType) {
    case KLT_CHANGE_TOTAL_SPACE:
    case KLT_CHANGE_DIR_SPACE:
    case KLT_CHANGE_FILE_SIZE:
        return sign + FormatSize(difference);
    case KLT_CHANGE_TOTAL_FILES:
    case KLT_CHANGE_DIR_FILES:
        return sign + std::string(KLT_FormatCount(difference, "Files", text, sizeof text));
    // New and deleted entries have their sign fixed by the type, so m_value2 plays no part in what
    // is shown.
    case KLT_CHANGE_NEW_DIR:
    case KLT_CHANGE_NEW_FILE:
        return "+" + FormatSize(m_value1);
    case KLT_CHANGE_DELETED_DIR:
    case KLT_CHANGE_DELETED_FILE:
        return "-" + FormatSize(m_value1);
    default:
        return InvalidType(m_changeType);
    }
}

std::string KLT_SizeChange::BuildPercentString() const
{
    std::string text;
    switch (m_changeType) {
    case KLT_CHANGE_NEW_DIR:
    case KLT_CHANGE_NEW_FILE:
        text = "+";
        break;
    case KLT_CHANGE_DELETED_DIR:
    case KLT_CHANGE_DELETED_FILE:
        text = "-";
        break;
    default:
        // Equal values put a blank where the sign would be, so the number still starts in the
        // second column.
        text = m_value2 > m_value1 ? "+" : m_value2 < m_value1 ? "-" : " ";
        break;
    }
    KLT_AppendDecimal(text, m_percent, 2);
    text += " %";
    return text;
}

// The buffer versions build the full text first and then let CopyText cut it to fit; they return 0
// only for a null buffer or a zero size.
int KLT_SizeChange::BuildDescription(char *buffer, KLT_U32 size) const
{
    return CopyText(BuildDescription(), buffer, size);
}

int KLT_SizeChange::BuildChangeString(char *buffer, KLT_U32 size) const
{
    return CopyText(BuildChangeString(), buffer, size);
}

int KLT_SizeChange::BuildPercentString(char *buffer, KLT_U32 size) const
{
    return CopyText(BuildPercentString(), buffer, size);
}

// Each limit belongs to the higher step: 4.99 gives 3, 5 gives 4 and 20 gives 5.
// GetChangePercentIcon uses the same limits, so the two must be changed together.
KLT_U32 KLT_SizeChange::GetRepStatus() const
{
    if (m_percent < 5)
        return 3;
    if (m_percent < 20)
        return 4;
    return 5;
}

const char *KLT_SizeChange::GetChangeTypeIcon() const
{
    switch (m_changeType) {
    case KLT_CHANGE_TOTAL_SPACE:
    case KLT_CHANGE_DIR_SPACE:
    case KLT_CHANGE_FILE_SIZE:
        return ":/images/hard_disk_16px.png";
    case KLT_CHANGE_TOTAL_FILES:
    case KLT_CHANGE_DIR_FILES:
    case KLT_CHANGE_NEW_FILE:
        return ":/images/attr_16px.png";
    case KLT_CHANGE_NEW_DIR:
        return ":/images/folder_16px.png";
    case KLT_CHANGE_DELETED_DIR:
        return ":/images/no_dir_16px.png";
    case KLT_CHANGE_DELETED_FILE:
        return ":/images/no_file_16px.png";
    default:
        return ":/images/ask_16px.png";
    }
}

const char *KLT_SizeChange::GetChangePercentIcon() const
{
    // No change has an icon of its own, and this test precedes the choice of direction, so it
    // applies to new and deleted entries too.
    if (m_percent == 0)
        return ":/images/grnc_16px.png";
    bool upward;
    if (m_changeType == KLT_CHANGE_NEW_DIR || m_changeType == KLT_CHANGE_NEW_FILE)
        upward = true;
    else if (m_changeType == KLT_CHANGE_DELETED_DIR || m_changeType == KLT_CHANGE_DELETED_FILE)
        upward = false;
    else
        upward = IsIncrease() != 0;
    // The direction picks the icon family and the size of the change picks the icon: a new file at
    // 7 percent gets yau, a deleted one at 25 percent gets rad.
    if (upward)
        return m_percent < 5 ? ":/images/bau_16px.png" : m_percent < 20 ? ":/images/yau_16px.png"
                                                                          : ":/images/rau_16px.png";
    return m_percent < 5 ? ":/images/gad_16px.png" : m_percent < 20 ? ":/images/yad_16px.png"
                                                                      : ":/images/rad_16px.png";
}

int KLT_SizeChange::Serialize(KLT_ConfigObj *obj) const
{
    if (!obj)
        return 0;
    obj->Clear();
    // The chain ends at the first field that cannot be added, so after a return of 0 the object
    // may be partly filled.
    int ok = obj->AddField("ChangeId", m_changeId, 0) && obj->AddField("ChangeType", m_changeType, 0) &&
             obj->AddField("Value1", m_value1, 0) && obj->AddField("Value2", m_value2, 0) &&
             obj->AddField("Percent", m_percent, 0);
    // The name is optional: an unnamed change is written without the field and still succeeds.
    if (ok && m_name && *m_name)
        ok = obj->AddField("Name", m_name, 0);
    return ok ? 1 : 0;
}

int KLT_SizeChange::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 0;
    // The field reads have no effect on the return value; only a null object gives 0.
    obj->GetField("ChangeId", &m_changeId);
    obj->GetField("ChangeType", &m_changeType);
    obj->GetField("Value1", &m_value1);
    obj->GetField("Value2", &m_value2);
    obj->GetField("Percent", &m_percent);
    // A nested object under this key is passed over, as only a plain field carries the name as
    // text.
    KLT_Field *field = nullptr;
    // The whole text, however long: a path is never cut.
    if (obj->GetFieldByName("Name", &field) && field && !field->IsConfigObj())
        SetName(field->GetValue());
    return 1;
}

void KLT_SizeChange::Show() const
{
    // The width of 44 pads short descriptions on the left and never cuts long ones. The temporary
    // strings live until printf has returned, which keeps both c_str pointers valid.
    std::printf("%44s - %s\n", BuildDescription().c_str(), BuildChangeString().c_str());
}
