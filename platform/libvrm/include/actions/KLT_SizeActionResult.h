// One analysis action that a finished analysis triggered: the action's condition and action,
// the directory it held for, and its status (1 chosen to run). A report owns its results
// (KLT_SizeReport::GetActionsResultList) and keeps them in its report file.
#pragma once

#include "KLT_Object.h"
#include "KLT_SizeAction.h"
#include "KLT_Text.h"
#include "KLT_Types.h"

class KLT_SizeActionResult : public KLT_Object
{
public:
    // Bytes of the directory name, its terminator included.
    static constexpr size_t kDirNameSize = 4096;

    KLT_SizeActionResult() { m_nValid = 1; }
    void Destroy() override { delete this; }

    // Condition and action of the action; directory name and status stay.
    void SetActionData(KLT_SizeAction *action)
    {
        m_condType = action->GetCondType();
        m_condValue = action->GetCondValue();
        m_condUnits = action->GetCondUnits();
        m_actionType = action->GetActionType();
        KLT_StrCopy(m_actionValue, action->GetActionValue(), sizeof m_actionValue);
    }

    KLT_U32 GetResultId() const { return m_resultId; }
    void SetResultId(KLT_U32 v) { m_resultId = v; }
    KLT_U32 GetCondType() const { return m_condType; }
    void SetCondType(KLT_U32 v) { m_condType = v; }
    KLT_U32 GetCondValue() const { return m_condValue; }
    void SetCondValue(KLT_U32 v) { m_condValue = v; }
    KLT_U32 GetCondUnits() const { return m_condUnits; }
    void SetCondUnits(KLT_U32 v) { m_condUnits = v; }
    KLT_U32 GetProcessStatus() const { return m_processStatus; }
    void SetProcessStatus(KLT_U32 v) { m_processStatus = v; }
    const char *GetDirName() const { return m_dirName; }
    void SetDirName(const char *text) { KLT_StrCopy(m_dirName, text, sizeof m_dirName); }
    KLT_U32 GetActionType() const { return m_actionType; }
    void SetActionType(KLT_U32 v) { m_actionType = v; }
    const char *GetActionValue() const { return m_actionValue; }
    void SetActionValue(const char *text) { KLT_StrCopy(m_actionValue, text, sizeof m_actionValue); }

private:
    KLT_U32 m_resultId = 0;
    KLT_U32 m_condType = 0;
    KLT_U32 m_condValue = 0;
    KLT_U32 m_condUnits = 0;
    KLT_U32 m_processStatus = 0;
    char m_dirName[kDirNameSize] = {};
    KLT_U32 m_actionType = 0;
    char m_actionValue[4096] = {};
};
