/*
 * Decides whether a close request must be refused. Each live guard object adds one to a shared
 * static count, process dialogs enter a shared static list, and either of them being non-empty
 * refuses the close.
 */
#include "KLT_RunningOperation.h"

#include "KLT_ProcessDlg.h"

#include <QMetaObject>

#include <algorithm>

int KLT_RunningOperation::s_held = 0;
std::vector<KLT_ProcessDlg *> KLT_RunningOperation::s_dialogs;

KLT_RunningOperation::KLT_RunningOperation()
{
    ++s_held;
}

KLT_RunningOperation::~KLT_RunningOperation()
{
    --s_held;
}

bool KLT_RunningOperation::RefuseClose()
{
    // Queued, so Stop runs later from the dialog's event loop and not inside the close request.
    if (!s_dialogs.empty())
        QMetaObject::invokeMethod(s_dialogs.back(), &KLT_ProcessDlg::Stop, Qt::QueuedConnection);
    return s_held > 0 || !s_dialogs.empty();
}

void KLT_RunningOperation::DialogStarted(KLT_ProcessDlg *dialog)
{
    if (std::find(s_dialogs.begin(), s_dialogs.end(), dialog) == s_dialogs.end())
        s_dialogs.push_back(dialog);
}

void KLT_RunningOperation::DialogGone(KLT_ProcessDlg *dialog)
{
    s_dialogs.erase(std::remove(s_dialogs.begin(), s_dialogs.end(), dialog), s_dialogs.end());
}
