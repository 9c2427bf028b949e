/*
 * Sorts one host's reports into inputs, one for each distinct input signature, and keeps the
 * figures of a report user; both convert to and from configuration objects. AnalyzeReport is the
 * way in for live reports: it finds or creates the input and hands the report on to it. The host
 * owns its inputs and deletes them in ClearInputList, which the destructor and Deserialize both
 * call. The reports given to AnalyzeReport are not owned by the inputs, so they must outlive the
 * host's use of them. An input's id is the one its list item received, and the saved form carries
 * it so that the list can be rebuilt under the same ids.
 */
#include "KLT_SizeReportHost.h"

#include "KLT_ConfigObj.h"
#include "KLT_Report.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeReportUser.h"
#include "KLT_Text.h"

#include <cinttypes>
#include <cstdio>
#include <new>

#define REPORT KLT_GetReportFunction("KLT_SizeReportHost", __LINE__)

// ---- host ----------------------------------------------------------------------------------

KLT_SizeReportHost::KLT_SizeReportHost(const char *host_name)
{
    KLT_StrCopy(m_hostName, host_name ? host_name : "", sizeof m_hostName);
    // Copies the stored name and not the argument, so a null host name has already become empty
    // text here.
    KLT_StrCopy(m_displayName, m_hostName, sizeof m_displayName);
    m_nValid = 1;
}

KLT_SizeReportHost::~KLT_SizeReportHost() { ClearInputList(); }

void KLT_SizeReportHost::SetDisplayName(const char *name)
{
    KLT_StrCopy(m_displayName, name ? name : "", sizeof m_displayName);
}

// Takes the head until the list is empty. The value is read first because the item is gone after
// DeleteListItem, and the input is deleted last so that the list does not point to a freed object.
int KLT_SizeReportHost::ClearInputList()
{
    while (auto *it = m_inputList.GetHead()) {
        KLT_SizeReportInput *input = it->GetValue();
        m_inputList.DeleteListItem(it);
        delete input;
    }
    return 1;
}

int KLT_SizeReportHost::AnalyzeReport(KLT_SizeReportInfo *report)
{
    if (!report) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportHost::AnalyzeReport: report info object is invalid");
        return 0;
    }
    KLT_SizeReportInput *input = nullptr;
    // Inputs are looked up by the item name set further down. Signatures "A", "B", "A" therefore
    // give two inputs, and the third report joins the first input.
    if (m_inputList.GetItem(report->GetInputSignature(), &input))
        return input->AddReport(report);

    // Description and title come from the first report with this signature; later reports with the
    // same one do not change them.
    input = new (std::nothrow)
        KLT_SizeReportInput(report->GetInputSignature(), report->GetInputDescription(), report->GetReportTitle());
    if (!input || !input->IsValid()) {
        REPORT(KLT_LOG_ERROR, "Cannot create SQL report input object");
        // Covers both cases of the test above: deleting null does nothing, and an object that is
        // not valid is freed.
        delete input;
        return 0;
    }
    KLT_U32 id = KLT_NO_ID;
    // The list picks the id and returns it through the pointer. Until this call succeeds the input
    // belongs to this method, which is why the failure path deletes it; afterwards ClearInputList
    // frees it.
    if (!m_inputList.AddItemToTail(input, &id)) {
        REPORT(KLT_LOG_ERROR, "Cannot create SQL report input object");
        delete input;
        return 0;
    }
    // A report without an input signature (its inputs unknown) stays an input of its own, as
    // the view lists it: a list item cannot be named by the empty text.
    if (report->GetInputSignature()[0] && !m_inputList.SetItemName(id, report->GetInputSignature())) {
        // The input stays listed (and owned by the host).
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportHost::AnalyzeReport: Cannot set report input name");
        return 0;
    }
    // Gives the input its list id, which SerializeInputList uses as the child's name and
    // DeserializeInputList as the item's id.
    input->SetInputId(id);
    return input->AddReport(report);
}

int KLT_SizeReportHost::Serialize(KLT_ConfigObj *obj) const
{
    if (!obj) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportHost::Serialize: host config object is invalid");
        return 0;
    }
    obj->AddField("HostId", m_hostId, 0);
    obj->AddField("HostName", m_hostName, 0);
    obj->AddField("DisplayName", m_displayName, 0);
    obj->AddField("Selected", m_selected, 0);
    // A failed AddConfigObj shows up as null, which SerializeInputList logs and turns into 0.
    return SerializeInputList(obj->AddConfigObj("InputList"));
}

int KLT_SizeReportHost::SerializeInputList(KLT_ConfigObj *list) const
{
    if (!list) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportHost::SerializeInputList: input list config object is invalid");
        return 0;
    }
    for (auto *it = m_inputList.GetHead(); it; it = it->next) {
        const KLT_SizeReportInput *input = it->GetValue();
        char name[16];
        std::snprintf(name, sizeof name, "%" PRIu32, input->GetInputId());
        KLT_ConfigObj *child = list->AddConfigObj(name);
        if (!child) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportHost::SerializeInputList: Cannot create report input config object");
            return 0;
        }
        if (!input->Serialize(child)) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportHost::SerializeInputList: Cannot serialize report input object");
            return 0;
        }
    }
    return 1;
}

int KLT_SizeReportHost::Deserialize(KLT_ConfigObj *obj)
{
    // Runs before the null check, so a call with a null object also leaves the host without
    // inputs.
    ClearInputList();
    if (!obj) {
        REPORT(KLT_LOG_ERROR, "KLT_SizeReportHost::Deserialize: host config object is invalid");
        return 0;
    }
    obj->GetField("HostId", &m_hostId);
    obj->GetField("HostName", m_hostName, sizeof m_hostName);
    obj->GetField("DisplayName", m_displayName, sizeof m_displayName);
    obj->GetField("Selected", &m_selected);
    KLT_ConfigObj *list = nullptr;
    if (obj->GetField("InputList", &list))
        return DeserializeInputList(list);
    return 1;
}

int KLT_SizeReportHost::DeserializeInputList(KLT_ConfigObj *list)
{
    if (!list)
        return 1;
    for (KLT_Field *node = list->GetHead(); node; node = node->GetNext()) {
        if (!node->IsConfigObj())
            continue;
        // Starts blank, as signature, description and title are filled in by Deserialize.
        auto *input = new (std::nothrow) KLT_SizeReportInput("", "", "");
        if (!input || !input->IsValid()) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportHost::DeserializeInputList: cannot create report input object");
            delete input;
            return 0;
        }
        // The cast relies on the IsConfigObj test above. This must come before the append, since
        // GetInputId returns the saved id only once the object has been read; the child's name is
        // not used.
        if (!input->Deserialize(static_cast<KLT_ConfigObj *>(node))) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportHost::DeserializeInputList: Cannot deserialize report input object");
            delete input;
            return 0;
        }
        if (!m_inputList.AddItemToTail(input, input->GetInputId())) {
            REPORT(KLT_LOG_ERROR, "KLT_SizeReportHost::DeserializeInputList: cannot create report input object");
            // The list did not take the input, so it is freed here. Inputs appended in earlier
            // rounds stay with the host.
            delete input;
            return 0;
        }
    }
    return 1;
}

// ---- user ----------------------------------------------------------------------------------

KLT_SizeReportUser::KLT_SizeReportUser(const char *user_name)
{
    // Both names start out the same; SetDisplayName can later change the shown one without
    // touching m_userName.
    SetUserName(user_name);
    SetDisplayName(user_name);
    m_nValid = 1;
}

void KLT_SizeReportUser::SetUserName(const char *name)
{
    KLT_StrCopy(m_userName, name ? name : "", sizeof m_userName);
}

void KLT_SizeReportUser::SetDisplayName(const char *name)
{
    KLT_StrCopy(m_displayName, name ? name : "", sizeof m_displayName);
}

int KLT_SizeReportUser::Serialize(KLT_ConfigObj *obj) const
{
    // A null object counts as success with nothing written, unlike in the host's Serialize, which
    // logs it and returns 0.
    if (!obj)
        return 1;
    obj->AddField("UserId", m_userId, 0);
    obj->AddField("UserName", m_userName, 0);
    obj->AddField("DisplayName", m_displayName, 0);
    obj->AddField("Selected", m_selected, 0);
    obj->AddField("TotalFiles", m_totalFiles, 0);
    obj->AddField("TotalSpace", m_totalSpace, 0);
    obj->AddField("SelectedFiles", m_selectedFiles, 0);
    obj->AddField("SelectedSpace", m_selectedSpace, 0);
    return 1;
}

int KLT_SizeReportUser::Deserialize(KLT_ConfigObj *obj)
{
    if (!obj)
        return 1;
    // Field names must match those in Serialize, as values are found by name and not by position.
    obj->GetField("UserId", &m_userId);
    obj->GetField("UserName", m_userName, sizeof m_userName);
    obj->GetField("DisplayName", m_displayName, sizeof m_displayName);
    obj->GetField("Selected", &m_selected);
    obj->GetField("TotalFiles", &m_totalFiles);
    obj->GetField("TotalSpace", &m_totalSpace);
    obj->GetField("SelectedFiles", &m_selectedFiles);
    obj->GetField("SelectedSpace", &m_selectedSpace);
    return 1;
}
