// Charts, slides and top lists of the shown report.
#include "KLT_SizeGui.h"

#include "KLT_CategoryNames.h"
#include "KLT_ChartData.h"
#include "KLT_ChartDlg.h"
#include "KLT_Format.h"
#include "KLT_MessageBox.h"
#include "KLT_ProgressDlg.h"
#include "KLT_OrqTopFiles.h"
#include "KLT_Report.h"
#include "KLT_SizeDirsDlg.h"
#include "KLT_SizeFilesDlg.h"
#include "KLT_SizeLoaderProgressDlg.h"
#include "KLT_SizeReportWorker.h"
#include "KLT_SlidesSelectDlg.h"
#include "KLT_SlidesView.h"

#include <QAction>
#include <QComboBox>

#include <cstdio>

// Classifies the current directory with a classifier of its own, so the categories shown in the
// panel stay untouched, and then shows two charts of the result: disk space and number of files.
// The action's data is the mode id from the charts menu. Both the current directory and the active
// filter limit what is counted.
void KLT_SizeGui::ChartsMenuTriggered(QAction *action)
{
    KLT_SizeClassifier classifier(&m_config, &m_configUser, &m_params, nullptr);
    if (!action || !StopIfRunning())
        return;
    KLT_SizeReport *report = m_sizeManager.GetSizeReport();
    if (m_sizeManager.GetTotalFiles() == 0 || !m_currentNode) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No data to display.");
        return;
    }
    KLT_U32 id = action->data().toUInt();
    // The chart per directory reads the tree as it is and needs no classification. The last
    // argument picks the value: 0 for disk space, 1 for the number of files.
    if (id == 116) {
        KLT_ChartDlg dialog(this, &m_config, 1);
        if (!dialog.AddChart("Disk Space Usage Per Directory", report, m_currentNode, m_filterActive, 0) ||
            !dialog.AddChart("Number of Files Per Directory", report, m_currentNode, m_filterActive, 1))
            return;
        dialog.FillDialog();
        dialog.exec();
        return;
    }
    // User names are loaded when a chart first needs them; if that fails there is nothing to group
    // by.
    if (id == 103 && !report->GetShowUsers() && !LoadUserNames())
        return;
    KLT_U32 type = VRM_GetClsModeChartType(id);
    if (type == 1) {
        classifier.SetBuildShortNames(1);
        classifier.SetPreBuildCategories(1);
        // The year modes get fixed bounds that end at the current year: in 2024 they are 2009 and
        // 2024.
        if (id >= 117 && id <= 119) {
            tagKLT_DATE today = {};
            KLT_GetCurrentDate(&today);
            classifier.SetMinYear(today.year - 15u);
            classifier.SetMaxYear(today.year);
        }
    }
    if (!classifier.Init()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::ChartsMenuTriggered: Cannot init classifier");
        return;
    }
    if (!classifier.ClassifySizeTree(report, m_currentNode, id, m_filterActive, nullptr))
        return;
    KLT_FilterProgressDlg progress(this, &classifier);
    if (progress.StartProcess())
        progress.exec();
    // Closing the dialog early leaves the classifier running. It is stopped before its results are
    // read, and the charts then show the categories found so far.
    if (classifier.GetProcessStatus() == KLT_PROCESS_RUNNING)
        classifier.StopProcess();
    if (classifier.GetCatCount() == 0)
        return;
    const char *description = VRM_GetClsModeDescription(id);
    char spaceTitle[512], countTitle[512];
    std::snprintf(spaceTitle, sizeof spaceTitle, "Disk Space Usage Per %s", description);
    std::snprintf(countTitle, sizeof countTitle, "Number of Files Per %s", description);
    if (type == 1) {
        // The three week day modes, 130 to 132, pass 0 for the labels; the other bar charts pass
        // 1.
        int labels = id >= 130 && id <= 132 ? 0 : 1;
        KLT_BarsChartDlg dialog(this, &m_config, 1);
        if (!dialog.AddChart(spaceTitle, nullptr, report->GetDate(), report->GetTime(), report->GetHostName(), spaceTitle,
                             classifier.GetCatReport(), description, 0, "Disk Space Usage", labels) ||
            !dialog.AddChart(countTitle, nullptr, report->GetDate(), report->GetTime(), report->GetHostName(), countTitle,
                             classifier.GetCatReport(), description, 1, "Number Of Files", labels))
            return;
        dialog.FillDialog();
        dialog.exec();
        return;
    }
    KLT_ChartDlg dialog(this, &m_config, 1);
    if (!dialog.AddChart(spaceTitle, report, m_currentNode, classifier.GetCatHash(), description, 0) ||
        !dialog.AddChart(countTitle, report, m_currentNode, classifier.GetCatHash(), description, 1))
        return;
    dialog.FillDialog();
    dialog.exec();
}

// Lets the user choose slides, has a worker build their charts behind a progress dialog, and shows
// them once the worker reports that it is ready. A cancelled or failed run shows no slides.
void KLT_SizeGui::ViewSlides()
{
    // The list goes both ways: it first offers the modes in this order, and then receives the
    // user's choice from the dialog.
    KLT_List<KLT_U32> slides;
    for (KLT_U32 mode : {100u, 101u, 115u, 102u, 104u, 105u, 106u, 107u, 108u, 109u, 117u, 118u, 119u, 103u})
        slides.AddItemToTail(mode);
    if (!StopIfRunning())
        return;
    if (!m_currentNode || m_sizeManager.GetTotalFiles() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No analysis slides to display.");
        return;
    }
    {
        KLT_SlidesSelectDlg select(this);
        select.FillDialog(&slides, 0);
        if (select.exec() != QDialog::Accepted || !select.GetReportData(&slides))
            return;
    }
    // Declared before the worker, which is given a pointer to it, so that the list is destroyed
    // after the worker.
    KLT_ChartList charts;
    KLT_SizeReportWorker worker(&m_config, &m_configUser, &m_params, &m_reportManager);
    static_cast<KLT_ProgressObj &>(worker).SetStatusString("Processing Analysis Report ...");
    if (!worker.BuildChartList(m_sizeManager.GetSizeReport(), &slides, &charts)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::ViewSlides: Cannot build chart list");
        return;
    }
    {
        // The inner block destroys the progress dialog before the status is examined and messages
        // are shown.
        KLT_SizeLoaderProgressDlg progress(this, &worker);
        if (!progress.StartProcess()) {
            worker.StopAll();
            return;
        }
        progress.exec();
    }
    KLT_U32 status = worker.GetProcessStatus();
    if (status == KLT_PROCESS_RUNNING) {
        worker.StopAll();
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Operation Canceled");
        return;
    }
    if (status != KLT_PROCESS_READY) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::ViewSlides: Cannot build chart list (ERR:%" PRIu32 ")", worker.GetStatusCode());
        return;
    }
    KLT_SlidesView view(this, &m_config, &charts, 1);
    if (view.Fill() == 1)
        view.exec();
}

// Id 0 stands for the top directories; other ids are top files presets. When
// KLT_OrqInitTopFilesRules does not return 1 for a preset, the files are shown without rules, and
// the id still selects the dialog's description. The rule list lives here, outlasting the modal
// dialog that uses it.
void KLT_SizeGui::TopFilesMenuTriggered(QAction *action)
{
    KLT_SearchRuleList rules(&m_configUser);
    if (!action || !StopIfRunning())
        return;
    KLT_U32 id = action->data().toUInt();
    if (id == 0) {
        ViewTopDirs();
        return;
    }
    if (KLT_OrqInitTopFilesRules(&m_configUser, &rules, id) == 1)
        ViewTopFiles(&rules, id);
    else
        ViewTopFiles(nullptr, id);
}

// Returns 1 when the dialog was shown and 0 otherwise. The emptiness check covers the whole
// report, while the dialog is opened for the current directory.
int KLT_SizeGui::ViewTopDirs()
{
    if (!CheckProcessIdle())
        return 0;
    KLT_SizeReport *report = m_sizeManager.GetSizeReport();
    if (report->GetTotalFiles() == 0 || report->GetTotalDirs() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No top directories to display.");
        return 0;
    }
    KLT_SizeDirsDlg dialog(this, &m_config, &m_configUser, &m_params);
    if (!dialog.Init(report, m_currentNode))
        return 0;
    dialog.exec();
    return 1;
}

// Rules may be null, which means no restriction by rules. Given rules are initialised here before
// the dialog gets them, so callers pass them uninitialised. Returns 1 after the dialog was shown.
int KLT_SizeGui::ViewTopFiles(KLT_SearchRuleList *rules, KLT_U32 preset)
{
    if (!CheckProcessIdle())
        return 0;
    KLT_SizeReport *report = m_sizeManager.GetSizeReport();
    // The current directory must hold files itself or below it: a report with files elsewhere
    // still ends with the message.
    if (report->GetTotalFiles() == 0 || !m_currentNode || m_currentNode->GetTotalFiles() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No top files to display.");
        return 0;
    }
    if (rules && !rules->Init(&m_config, &m_configUser, &m_params)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::ViewTopFiles: cannot init file matching rules");
        return 0;
    }
    KLT_SizeFilesDlg dialog(this, &m_config, &m_configUser, &m_params, &m_sizeIcons, KLT_OrxGetTopFilesModeDescr(preset));
    if (!dialog.Init(report, m_currentNode, m_filterActive, rules))
        return 0;
    dialog.exec();
    // The dialog can remove files, so the inputs it names are read again once it has closed;
    // otherwise the tree would go on showing the old counts.
    RereadAfterOperation(dialog.GetRemovedInputs());
    return 1;
}
