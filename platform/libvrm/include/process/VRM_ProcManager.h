// The polling interface of every process manager: status rows (label, value, icon), a status
// text, a progress and a process status, read by the process dialogs and status panes.
#pragma once

#include "KLT_Types.h"

class KLT_ConfigObj;
class KLT_ProcessLog;
class VRM_Command;

class VRM_ProcManager
{
public:
    virtual ~VRM_ProcManager() = default;
    virtual int StartProcess() = 0;
    virtual int Pause() = 0;
    virtual int Continue() = 0;
    // Ends the running operation: with a nonzero argument it returns once the work has ended;
    // with 0 it may only ask for the end and return at once (the process status tells it).
    virtual int StopProcess(int cancel) = 0;
    // Non-zero when GetProgress is published.
    virtual int IsProgressReported() = 0;
    virtual KLT_U32 GetProgress() = 0;
    virtual KLT_U32 GetProcessStatus() = 0;
    virtual const char *GetStatusString() = 0;
    // Rebuilds the status text; 1.
    virtual int UpdateStatusString() = 0;
    virtual KLT_ProcessLog *GetProcessLog() = 0;
    virtual VRM_Command *GetCommand() = 0;
    virtual KLT_ConfigObj *GetResults() = 0;
    virtual KLT_U32 GetTotalFiles() = 0;
    virtual KLT_U64 GetTotalSpace() = 0;
    virtual KLT_U32 GetStatusCount() = 0;
    // The row's label and initial value into buffers of 260 bytes; 1, or 0 for an index from
    // the count upward.
    virtual int GetStatusInfo(KLT_U32 index, char *label, char *value) = 0;
    // The row's current value; 1, or 0 for an index from the count upward.
    virtual int GetStatusValue(KLT_U32 index, char *value) = 0;
    virtual const char *GetStatusIcon(KLT_U32 /*index*/) { return "ask_16px.png"; }
    virtual void Destroy() { delete this; }
};
