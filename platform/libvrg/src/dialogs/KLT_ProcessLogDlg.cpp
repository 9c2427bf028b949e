/*
 * Lists the entries of a process log, one row each with date, time, name and error text.
 * UpdateLogView rebuilds the whole view from the log at the time of the call, so entries logged
 * later appear only after another call.
 */
#include "KLT_ProcessLogDlg.h"

#include "KLT_Images.h"
#include "KLT_ProcessLog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

KLT_ProcessLogDlg::KLT_ProcessLogDlg(QWidget *parent, KLT_ProcessLog *log) : QDialog(parent), m_log(log)
{
    setWindowTitle("Process Errors");
    setWindowIcon(KLT_LoadIcon("process_errors_14px.png"));
    resize(820, 420);
    auto *layout = new QVBoxLayout(this);
    m_view = new QTreeWidget(this);
    m_view->setRootIsDecorated(false);
    m_view->setHeaderLabels({"Date", "Time", "File or Directory", "Error"});
    m_view->header()->resizeSection(0, 115);
    m_view->header()->resizeSection(1, 75);
    m_view->header()->resizeSection(2, 260);
    layout->addWidget(m_view);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Qt gives the Close button the reject role, so rejected is the signal it raises.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// A missing log is not an error: the view is left empty and the result is still 1.
int KLT_ProcessLogDlg::UpdateLogView()
{
    m_view->clear();
    if (!m_log)
        return 1;
    // The walk goes over a local copy, not the log itself. The copy ends with this method, so the
    // rows keep texts and no entry pointers.
    KLT_ProcessLog copy(*m_log);
    for (auto *it = copy.GetOperationList()->GetHead(); it; it = it->next) {
        KLT_ProcessOp *op = it->GetValue();
        if (!op)
            continue;
        auto *row = new QTreeWidgetItem(m_view);
        row->setText(0, QString::fromUtf8(op->GetDate()));
        row->setText(1, QString::fromUtf8(op->GetTime()));
        row->setText(2, QString::fromUtf8(op->GetName()));
        row->setText(3, QString::fromUtf8(op->GetDescription()));
        row->setIcon(0, KLT_LoadIcon("process_errors_14px.png"));
    }
    return 1;
}
