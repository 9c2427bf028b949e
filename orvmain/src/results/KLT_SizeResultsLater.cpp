// Parts of the size results window whose dialogs or helpers come with other components. Each
// says in the log what is missing.
#include "KLT_SizeResultsDlg.h"

#include "KLT_MessageBox.h"
#include "KLT_ResultsViews.h"
#include "KLT_SizeReport.h"

#include <QAction>

void KLT_SizeResultsDlg::BatchExportReports()
{
    QModelIndex current = m_clsView->currentIndex();
    if (!current.isValid() || !m_clsView->selectionModel()->isRowSelected(current.row(), QModelIndex())) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Please, select one or more file categories.\n");
        return;
    }
    if (m_report->GetTotalFiles() == 0)
        return;
    NotAvailable("KLT_SaveReportBatchDlg (exporting reports per category)");
}

