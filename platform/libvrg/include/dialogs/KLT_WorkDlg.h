// The base of the modal dialogs that follow work running on other threads (process, progress,
// action and loader dialogs). The work's end closes the dialog whenever it comes: during the
// modal run, or before it, when a work that ended before the dialog showed makes the coming
// run (exec) return at once with the end's result instead of waiting for an end that has
// passed.
#pragma once

#include <QDialog>

class KLT_WorkDlg : public QDialog
{
    Q_OBJECT
public:
    using QDialog::QDialog;
    int exec() override;

protected:
    // The work has ended: the dialog closes with result, now or at its run.
    void EndWork(int result);

private:
    bool m_ended = false;
};
