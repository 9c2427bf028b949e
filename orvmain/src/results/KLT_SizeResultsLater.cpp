// Parts of the size results window whose dialogs or helpers come with other components. Each
// says in the log what is missing.
#include "KLT_SizeResultsDlg.h"

#include "KLT_MessageBox.h"
#include "KLT_ResultsViews.h"
#include "KLT_SizeReport.h"

#include <QAction>

int KLT_SizeResultsDlg::ClsBuildFilter(KLT_U32 mode, KLT_SearchRuleSet *set)
{
    (void)mode;
    (void)set;
    NotAvailable("the category filter builders");
    return 0;
}

int KLT_SizeResultsDlg::ExportFileCategories(KLT_U32 format)
{
    if (m_classifier.GetTotalFiles() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No file categories to export.");
        return 0;
    }
    (void)format;
    NotAvailable("the save-file dialog (category export)");
    return 0;
}

void KLT_SizeResultsDlg::SaveReport()
{
    if (m_report->GetTotalFiles() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message",
                       "No data to save a disk space analysis report.\nAnalyze one or more directories and try again.");
        return;
    }
    NotAvailable("KLT_SizeSaveReportDlg (saving the report)");
}

int KLT_SizeResultsDlg::DoSaveReport(const char *, KLT_U32, KLT_U32, KLT_U32, KLT_U32, int)
{
    NotAvailable("saving the report");
    return 0;
}

int KLT_SizeResultsDlg::DoSaveToDatabase(KLT_U32, KLT_U32)
{
    NotAvailable("saving the report to the database");
    return 0;
}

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

void KLT_SizeResultsDlg::TopFilesMenuTriggered(QAction *action)
{
    if (!action)
        return;
    if (action->data().toUInt() == 0)
        ViewTopDirs();
    else
        ViewTopFiles(nullptr, action->data().toUInt());
}

int KLT_SizeResultsDlg::ViewTopDirs()
{
    if (m_report->GetTotalFiles() == 0 || m_report->GetTotalDirs() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No top directories to display.");
        return 0;
    }
    NotAvailable("KLT_SizeDirsDlg (top directories)");
    return 0;
}

int KLT_SizeResultsDlg::ViewTopFiles(KLT_SearchRuleList *, KLT_U32)
{
    if (m_report->GetTotalFiles() == 0 || !m_currentNode || m_currentNode->GetTotalFiles() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No top files to display.");
        return 0;
    }
    NotAvailable("KLT_SizeFilesDlg (top files)");
    return 0;
}
