// A file operation run from any window, as the main window's close sees it. The function that
// runs one holds a KLT_RunningOperation from before its process dialog starts until it has done
// its last steps (the re-read of its inputs, its result dialogs); a process dialog counts from
// its start until it goes, held or not. Meanwhile the main window's close is refused, and while
// a process dialog follows running work the close asks as the dialog's Stop does, the work held
// while it asks. GUI thread only; operations nest (one run from the result window of another).
#pragma once

#include <vector>

class KLT_ProcessDlg;

class KLT_RunningOperation
{
public:
    KLT_RunningOperation();
    ~KLT_RunningOperation();
    KLT_RunningOperation(const KLT_RunningOperation &) = delete;
    KLT_RunningOperation &operator=(const KLT_RunningOperation &) = delete;

    // For a close of the main window: true while an operation runs (the close is refused); the
    // newest process dialog is then asked to stop as its Stop does, once the close's event is
    // done (Stop asks nothing once the work has ended).
    static bool RefuseClose();

    // The process dialog, from its start until it goes.
    static void DialogStarted(KLT_ProcessDlg *dialog);
    static void DialogGone(KLT_ProcessDlg *dialog);

private:
    static int s_held;
    static std::vector<KLT_ProcessDlg *> s_dialogs;
};
