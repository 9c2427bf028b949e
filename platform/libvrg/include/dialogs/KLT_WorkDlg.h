// The base of the modal dialogs that follow work running on other threads (process, progress,
// action and loader dialogs). The work's end closes the dialog whenever it comes: during the
// modal run, or before it, when a work that ended before the dialog showed makes the coming
// run (exec) return at once with the end's result instead of waiting for an end that has
// passed. The first result given stands: once the user has cancelled (or the work has ended),
// the dialog stops following the work, and a later end or cancel changes nothing.
#pragma once

#include <QDialog>

class KLT_WorkDlg : public QDialog
{
    Q_OBJECT
public:
    using QDialog::QDialog;
    int exec() override;
    // Closes the dialog with its result unless it already has one; stops following the work.
    void done(int result) override;

protected:
    // The work has ended: the dialog closes with result, now or at its run.
    void EndWork(int result) { done(result); }
    // 1 once the dialog has its result.
    bool HasResult() const { return m_given; }
    // Stops whatever polls the work (called once, with the result).
    virtual void StopFollowing() {}

private:
    bool m_given = false;
};
