// Live displays, the results tree and the categories of the main window.
#include "KLT_SizeGui.h"

#include "KLT_ProgressObj.h"
#include "KLT_Report.h"
#include "KLT_ScreenText.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeSideBar.h"
#include "KLT_SizeViewLoader.h"
#include "KLT_StatusWidgets.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

#include <cstring>

// Keeps the main window's tables, labels and bars in step with the size scan and the category
// classifier. During a scan UpdateProgressStatus repaints both tables from the display objects,
// while FillSizeView loads a directory's rows from the report and can start a classification of
// it. A classification is started by ClsUpdateCategories, followed by ClsUpdateProgress and ended
// by ClsUpdateCompleted, which sorts and shows the categories. The methods share m_currentNode,
// the directory on display, which is null when there are no results. A busy classifier has to be
// stopped before its data is cleared or the next run begins.
int KLT_SizeGui::UpdateProgressStatus()
{
    m_clsProgress->setValue(static_cast<int>(std::min<KLT_U32>(m_sizeManager.GetFileScanner()->GetProgress(), 100)));
    m_sideBar->UpdateStatus(&m_sizeManager);
    if (m_filterDisplay.UpdateView(&m_handOff, &m_classifier, m_handOff.GetClassifiedFiles()))
        m_clsView->Refresh(m_clsView->GetModel(), [this] {
            m_clsView->GetModel()->SetRows(m_filterDisplay.GetRows(), m_filterDisplay.GetTotalSpace(), m_catMode, 0);
        });
    KLT_SizeTree *root = m_sizeManager.GetSizeTree();
    KLT_SizeTree *found = nullptr;
    KLT_SizeCommand *profile = m_sizeManager.GetSizeCommand();
    // Opens the view inside the input directory when the scan has exactly one. The flag is cleared
    // only after a successful lookup, so a directory not yet in the tree is tried again on the
    // next update, and a user who later goes back up is not pulled down again.
    if (m_currentNode == root && m_descendPending && profile->GetInputs()->Count() == 1) {
        const char *name = profile->GetInputs()->GetHead()->GetName();
        std::string text = name ? name : "";
        // A bare drive is looked up without its backslash: "D:\" has three characters and becomes
        // "D:", while "D:\data" stays as it is.
        if (text.size() == 3 && text.back() == '\\')
            text.pop_back();
        KLT_SizeTree *node = nullptr;
        if (m_sizeManager.GetDirectory(text.c_str(), &node) == 1 && node && node != root) {
            m_currentNode = node;
            found = node;
            m_descendPending = 0;
            m_upTool->setEnabled(true);
        }
    }
    KLT_SizeTree *show = m_currentNode != root ? m_currentNode : (found ? found : root);
    if (m_sizeDisplay.UpdateView(show))
        m_sizeView->Refresh(m_sizeView->GetModel(), [this] {
            m_sizeView->GetModel()->SetRows(m_sizeDisplay.GetRows(), m_sizeDisplay.GetTotalSpace(), 0);
        });
    // A directory's own totals are summed when its scan ends; until then its entries' sums.
    m_spaceLabel->setText("Disk Space: " + KLT_ScreenSize(m_sizeDisplay.GetTotalSpace()));
    m_filesLabel->setText("Files: " + KLT_ScreenCount(m_sizeDisplay.GetTotalFiles()));
    if (show->GetParentTree()) {
        m_messageLabel->setText(KLT_ScreenName(show->GetFullPath()));
    } else {
        m_messageLabel->setText("Disk Space Analysis Results");
    }
    return 1;
}

// Takes the totals from the tree node itself, unlike UpdateProgressStatus, which reads them from
// m_sizeDisplay. With a filter active the node's filter sums are used instead.
int KLT_SizeGui::UpdateStatusTexts()
{
    if (!m_currentNode) {
        m_spaceLabel->setText("Disk Space:");
        m_filesLabel->setText("Files:");
        m_messageLabel->setText("Press the 'Analyze' button to start operation");
        return 1;
    }
    KLT_U64 space = m_filterActive ? m_currentNode->GetFilterSpace() : m_currentNode->GetTotalSpace();
    KLT_U32 files = m_filterActive ? m_currentNode->GetFilterFiles() : m_currentNode->GetTotalFiles();
    m_spaceLabel->setText("Disk Space: " + KLT_ScreenSize(space));
    m_filesLabel->setText("Files: " + KLT_ScreenCount(files));
    QString text = KLT_ScreenName(m_currentNode->GetFullPath());
    if (text.isEmpty())
        text = "Disk Space Analysis Results";
    m_messageLabel->setText(text);
    return 1;
}

// Returns 0 with the table already emptied when there is no directory or the loader fails. An
// active filter suppresses the reclassification even if it was asked for, so the category table
// stays as it is.
int KLT_SizeGui::FillSizeView(int reclassify)
{
    m_sizeView->GetModel()->Clear();
    if (!m_currentNode)
        return 0;
    KLT_SizeViewLoader loader(&m_sizeIcons, 100);
    if (!loader.UpdateSizeView(this, m_sizeView->GetModel(), m_sizeManager.GetSizeReport(), m_currentNode, m_filterActive))
        return 0;
    if (reclassify && !m_filterActive)
        ClsUpdateCategories(m_currentNode);
    return 1;
}

int KLT_SizeGui::ClsResetCategories()
{
    // The rows are pointers taken from the classifier's report (see ClsFillView), so the table is
    // emptied before ClearAll touches that data.
    m_clsView->GetModel()->Clear();
    if (m_classifier.GetProcessStatus() != KLT_PROCESS_IDLE)
        m_classifier.StopProcess();
    m_classifier.ClearAll();
    m_clsStatus->m_nPublic2 = 0;
    m_clsStatus->SetStatusString(0, "File Categories");
    m_clsProgress->setValue(0);
    m_clsProgress->setStyleSheet(KLT_PROGRESS_NORMAL_STYLE);
    m_filterActive = 0;
    m_clearFilter->setEnabled(false);
    if (m_clsCombo->currentData().toUInt() == 113)
        m_classifier.InitCustomRules();
    return 1;
}

void KLT_SizeGui::ClsUpdateCategories(KLT_SizeTree *node)
{
    KLT_U32 mode = m_clsCombo->currentData().toUInt();
    m_clsView->GetModel()->Clear();
    if (m_classifier.GetProcessStatus() != KLT_PROCESS_IDLE)
        m_classifier.StopProcess();
    m_classifier.ClearAll();
    m_clsStatus->m_nPublic2 = 1;
    m_clsStatus->SetStatusString(4, "Updating File Categories ...");
    m_clsProgress->setValue(0);
    m_clsProgress->setStyleSheet(KLT_PROGRESS_BUSY_STYLE);
    // Remembers the mode this run was started with. The row setters use this copy rather than the
    // combo box.
    m_catMode = mode;
    // The busy text and style set above stay until ClsUpdateCompleted puts the normal ones back.
    m_classifier.ClassifySizeTree(m_sizeManager.GetSizeReport(), node, mode, 0, nullptr);
}

int KLT_SizeGui::ClsUpdateProgress()
{
    m_clsProgress->setValue(static_cast<int>(std::min<KLT_U32>(m_classifier.GetProgress(), 100)));
    return 1;
}

int KLT_SizeGui::ClsUpdateCompleted()
{
    // The classifier is stopped before ClsFillView walks its category list.
    m_classifier.StopProcess();
    ClsFillView();
    m_clsStatus->m_nPublic2 = 0;
    m_clsStatus->SetStatusString(0, "File Categories");
    m_clsProgress->setValue(100);
    m_clsProgress->setStyleSheet(KLT_PROGRESS_NORMAL_STYLE);
    return 1;
}

int KLT_SizeGui::ClsFillView()
{
    std::vector<tagKLT_CLS_CATEGORY *> rows;
    KLT_List<tagKLT_CLS_CATEGORY *> *list = m_classifier.GetCatReport()->GetCatList();
    rows.reserve(list->Count());
    for (auto *it = list->GetHead(); it; it = it->next)
        if (it->GetValue())
            rows.push_back(it->GetValue());
    // Categories follow the sorting mode of the scan command, so both tables share one setting.
    KLT_SortCategories(rows.data(), static_cast<KLT_U32>(rows.size()), m_sizeManager.GetSizeCommand()->GetSortingMode());
    m_clsView->GetModel()->SetRows(std::move(rows), m_classifier.GetTotalSpace(), m_catMode, 100);
    return 1;
}

void KLT_SizeGui::ClsModeChanged(int)
{
    KLT_U32 mode = m_clsCombo->currentData().toUInt();
    ClsResetCategories();
    // The owner mode needs the report's user names first.
    if (mode == 103 && !m_running && m_currentNode && !m_sizeManager.GetSizeReport()->GetShowUsers() &&
        !LoadUserNames())
        return;
    // Passes 0 because the classification is started just below, and only for a directory that has
    // files. The reset above has switched the filter off, so the rows are loaded unfiltered.
    FillSizeView(0);
    if (m_currentNode && m_currentNode->GetTotalFiles() > 0)
        ClsUpdateCategories(m_currentNode);
}
