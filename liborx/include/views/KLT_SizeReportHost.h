// One host inside a report view: the inputs analysed on it, each with its reports.
#pragma once

#include "KLT_List.h"
#include "KLT_Object.h"
#include "KLT_SizeReportInput.h"
#include "KLT_Types.h"

class KLT_ConfigObj;
class KLT_SizeReportInfo;

class KLT_SizeReportHost : public KLT_Object
{
public:
    // Host and display name both get the name (cut to 259 bytes on a character boundary).
    explicit KLT_SizeReportHost(const char *host_name);
    ~KLT_SizeReportHost() override;
    KLT_SizeReportHost(const KLT_SizeReportHost &) = delete;
    KLT_SizeReportHost &operator=(const KLT_SizeReportHost &) = delete;

    // Adds the report to the input of its exact (case-sensitive) input signature, made on
    // first sight with the list's next id as InputId and the signature as item name.
    int AnalyzeReport(KLT_SizeReportInfo *report);
    // The host's form: "HostId", "HostName", "DisplayName", "Selected" and the child
    // "InputList" (one child per input, named by InputId).
    int Serialize(KLT_ConfigObj *obj) const;
    int SerializeInputList(KLT_ConfigObj *list) const;
    // Replaces the inputs with those of the form. They are listed by InputId without item
    // names, and the list's next id is left as it was.
    int Deserialize(KLT_ConfigObj *obj);
    int DeserializeInputList(KLT_ConfigObj *list);
    // Deletes every input. 1.
    int ClearInputList();

    KLT_U32 GetHostId() const { return m_hostId; }
    void SetHostId(KLT_U32 id) { m_hostId = id; }
    const char *GetHostName() const { return m_hostName; }
    const char *GetDisplayName() const { return m_displayName; }
    void SetDisplayName(const char *name);
    int GetSelected() const { return m_selected; }
    void SetSelected(int selected) { m_selected = selected; }
    KLT_List<KLT_SizeReportInput *> *GetInputList() { return &m_inputList; }
    const KLT_List<KLT_SizeReportInput *> *GetInputList() const { return &m_inputList; }

private:
    KLT_U32 m_hostId = 0;
    char m_hostName[260] = {};
    char m_displayName[260] = {};
    KLT_List<KLT_SizeReportInput *> m_inputList{0};
    int m_selected = 1;
};
