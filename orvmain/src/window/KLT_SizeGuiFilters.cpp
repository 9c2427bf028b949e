// The categories panel's file filters: building the filter of the selected categories,
// applying it to the shown directory, clearing it, the custom categories and user names.
#include "KLT_SizeGui.h"

#include "KLT_CategoryFilter.h"
#include "KLT_CategoryNames.h"
#include "KLT_MessageBox.h"
#include "KLT_ProgressDlg.h"
#include "KLT_Report.h"
#include "KLT_SearchRulesSetDlg.h"
#include "KLT_SizeFilter.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeReportWorker.h"
#include "KLT_StatusWidgets.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QToolButton>

#include <algorithm>

namespace {

// The selected rows of a view in tree order.
QModelIndexList SelectedRows(QAbstractItemView *view)
{
    // A view without a selection model counts as having no selected rows. Qt promises no order for
    // selectedRows(), hence the sort. It compares row numbers alone, which is enough for a flat
    // list but would mix up rows of different parents.
    QModelIndexList rows = view->selectionModel() ? view->selectionModel()->selectedRows() : QModelIndexList();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    return rows;
}

} // namespace

// Gives the names in row order, whatever the order in which the rows were clicked. A row without a
// category is skipped and a null name becomes "", so the result can be shorter than the selection,
// and empty when nothing is selected.
std::vector<std::string> KLT_SizeGui::ClsSelectedNames() const
{
    std::vector<std::string> names;
    for (const QModelIndex &index : SelectedRows(m_clsView))
        if (tagKLT_CLS_CATEGORY *cat = m_clsView->GetModel()->GetCategory(index))
            names.emplace_back(cat->name ? cat->name : "");
    return names;
}

// Gathers the panel's state for KLT_BuildCategoryFilter: the mode stored as data in the combo box,
// the selected names, and the user configuration with its custom rules. Widgets are read at the
// time of the call, so the result follows the selection of that moment. ClsSetFilters passes a
// null set, as it needs the rule list alone.
int KLT_SizeGui::ClsBuildFilter(KLT_SearchRuleList *out, KLT_SearchRuleSet *set)
{
    tagKLT_CATEGORY_FILTER input;
    input.mode = m_clsCombo->currentData().toUInt();
    input.names = ClsSelectedNames();
    input.configUser = &m_configUser;
    input.custom = m_configUser.GetCustomRules();
    return KLT_BuildCategoryFilter(input, out, set);
}

// Each use defines one member that gathers the same input as ClsBuildFilter but calls the free
// function of the same name with KLT_ in front. KLT_SIZEGUI_BUILDER(ClsBuildFilterSize), for
// example, defines KLT_SizeGui::ClsBuildFilterSize, which calls KLT_ClsBuildFilterSize. A new
// builder therefore needs a matching free function and a matching declaration in the class.
#define KLT_SIZEGUI_BUILDER(Name)                                                                                  \
    int KLT_SizeGui::Name(KLT_SearchRuleList *out, KLT_SearchRuleSet *set)                                         \
    {                                                                                                              \
        tagKLT_CATEGORY_FILTER input;                                                                              \
        input.mode = m_clsCombo->currentData().toUInt();                                                           \
        input.names = ClsSelectedNames();                                                                          \
        input.configUser = &m_configUser;                                                                          \
        input.custom = m_configUser.GetCustomRules();                                                              \
        return KLT_##Name(input, out, set);                                                                        \
    }
KLT_SIZEGUI_BUILDER(ClsBuildFilterExtension)
KLT_SIZEGUI_BUILDER(ClsBuildFilterPlugin)
KLT_SIZEGUI_BUILDER(ClsBuildFilterSize)
KLT_SIZEGUI_BUILDER(ClsBuildFilterUser)
KLT_SIZEGUI_BUILDER(ClsBuildFilterTime)
KLT_SIZEGUI_BUILDER(ClsBuildFilterDate)
KLT_SIZEGUI_BUILDER(ClsBuildFilterRules)
KLT_SIZEGUI_BUILDER(ClsBuildFilterAttributes)
KLT_SIZEGUI_BUILDER(ClsBuildFilterYear)
KLT_SIZEGUI_BUILDER(ClsBuildFilterHour)
#undef KLT_SIZEGUI_BUILDER

int KLT_SizeGui::ClsBuildCompositeRules(KLT_SearchRuleList *out, KLT_SearchRuleList *rules)
{
    return KLT_ClsBuildCompositeRules(out, rules, &m_ruleList, &m_configUser);
}

// Copies the view's selection into the categories' own flags. Rows that are not selected are set
// to 0 too, so no flag of an earlier filter survives. ClsSetFilters calls this after the pass has
// completed, so that the flags describe the filter in force.
int KLT_SizeGui::ClsFilterSelectCategories()
{
    KLT_ClsModel *model = m_clsView->GetModel();
    QItemSelectionModel *selection = m_clsView->selectionModel();
    for (int row = 0; row < model->rowCount(); ++row)
        if (tagKLT_CLS_CATEGORY *cat = model->GetCategory(model->index(row, 0)))
            cat->selected = selection && selection->isRowSelected(row, QModelIndex()) ? 1 : 0;
    return 1;
}

// Drops the flags set by ClsFilterSelectCategories; the highlight in the view is a separate state,
// which ClsClearFilters clears itself.
int KLT_SizeGui::ClsFilterUnselectCategories()
{
    KLT_ClsModel *model = m_clsView->GetModel();
    for (int row = 0; row < model->rowCount(); ++row)
        if (tagKLT_CLS_CATEGORY *cat = model->GetCategory(model->index(row, 0)))
            cat->selected = 0;
    return 1;
}

void KLT_SizeGui::ClsSetFilters()
{
    // The filter marks its files in the report, which must not be in the middle of its save.
    if (!CheckProcessIdle() || !WaitForReportSave())
        return;
    // With no files, no classification or no selected category there is nothing to filter by, and
    // a filter already in force stays as it is.
    if (!m_currentNode || m_currentNode->GetTotalFiles() == 0 || m_classifier.GetTotalFiles() == 0 ||
        ClsSelectedNames().empty())
        return;
    // Built into a scratch list: the filter in use changes only when the new pass completed.
    KLT_SearchRuleList rules(&m_configUser);
    if (!ClsBuildFilter(&rules, nullptr))
        return;
    if (!rules.Init(&m_config, &m_configUser, &m_params))
        return;
    // The classifier walks the node too: it must be at rest before the marks change.
    if (m_classifier.GetProcessStatus() != KLT_PROCESS_IDLE)
        m_classifier.StopProcess();
    // The filter works on the local rule list, so its process has to be stopped before this method
    // returns and both objects are destroyed.
    KLT_SizeFilter filter(&m_config, &m_configUser, &m_params);
    // If the pass cannot be prepared, the previous filter is taken down as well instead of being
    // shown with doubtful marks.
    if (!filter.SetFilter(m_sizeManager.GetSizeReport()->GetUserList(), m_currentNode, &rules)) {
        if (m_filterActive)
            ClsClearFilters();
        return;
    }
    KLT_FilterProgressDlg dialog(this, &filter);
    // Three things must hold: the process started, the dialog was accepted, and the filter reports
    // READY. The last test catches a pass that ended without completing although its dialog was
    // accepted. The dialog is not entered when the start fails.
    int done = dialog.StartProcess() && dialog.exec() == QDialog::Accepted &&
               filter.GetProcessStatus() == KLT_PROCESS_READY;
    filter.StopProcess();
    if (!done) {
        // The pass may have rewritten part of the marks and counts: no filter is shown then.
        if (m_filterActive)
            ClsClearFilters();
        return;
    }
    // From here on the new filter takes effect: rules, category flags, active flag and level are
    // all set before the view and the status texts are refreshed.
    m_ruleList.SetContent(&rules);
    m_ruleList.SetRuleLogic(0);
    ClsFilterSelectCategories();
    m_filterActive = 1;
    // GoUp compares this level with the current one to ask before the user leaves the directory
    // the filter was applied to.
    m_filterLevel = m_currentNode->CalcLevel();
    m_clsStatus->m_nPublic2 = 1;
    m_clsStatus->SetStatusString(3, "File Filter is Active");
    FillSizeView(0);
    UpdateStatusTexts();
    m_clearFilter->setEnabled(true);
}

// The clicked index is not needed: ClsSetFilters reads the whole selection again, so a click that
// extends a multiple selection filters by all the selected categories.
void KLT_SizeGui::ClsItemClicked(const QModelIndex &)
{
    ClsSetFilters();
}

// The active flag is what switches the filter off; this method itself touches neither the marks in
// the report nor m_ruleList. The flag is reset before the refill and the status update, which
// follow once the whole panel state is back to unfiltered.
void KLT_SizeGui::ClsClearFilters()
{
    m_filterActive = 0;
    m_clearFilter->setEnabled(false);
    m_clsStatus->m_nPublic2 = 0;
    m_clsStatus->SetStatusString(0, "File Categories");
    if (m_clsView->selectionModel())
        m_clsView->selectionModel()->clearSelection();
    m_clsView->clearFocus();
    ClsFilterUnselectCategories();
    FillSizeView(0);
    UpdateStatusTexts();
}

// The dialog is filled from the custom rules, and they are written back only when it is accepted,
// so cancelling changes nothing. The set must be updated before SaveConfig, or the old rules would
// be saved. The panel is then refreshed through ClsModeChanged.
void KLT_SizeGui::ClsEditFilters()
{
    KLT_SearchRulesSetDlg dialog(this, &m_config, &m_configUser, &m_params, "Custom File Filters", "Custom Filter");
    dialog.FillDialog(m_configUser.GetCustomRules());
    if (dialog.exec() != QDialog::Accepted)
        return;
    dialog.UpdateSet(m_configUser.GetCustomRules());
    m_configUser.SaveConfig();
    ClsModeChanged(0);
}

// Returns 1 only when the worker finished with READY; a failed preparation, a failed start, a
// cancelled scan and an error all give 0.
int KLT_SizeGui::LoadUserNames()
{
    // The owners go into the report, which must not be in the middle of its save.
    if (!WaitForReportSave())
        return 0;
    KLT_SizeReportWorker worker(&m_config, &m_configUser, &m_params, nullptr);
    worker.SetStatusString("%s", "Scanning Files User Names ...");
    if (!worker.LoadUsers(m_sizeManager.GetSizeReport()))
        return 0;
    KLT_ProgressDlgEx dialog(this, &worker, 1, 1);
    if (!dialog.StartProcess()) {
        worker.StopAll();
        return 0;
    }
    dialog.exec();
    KLT_U32 status = worker.GetProcessStatus();
    // A worker still running after the dialog has closed means the user left early. It is stopped
    // before it goes out of scope, and this is not logged as an error.
    if (status == KLT_PROCESS_RUNNING) {
        worker.StopAll();
        return 0;
    }
    if (status == KLT_PROCESS_READY)
        return 1;
    // Neither running nor ready: the scan ended by itself without success.
    KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::LoadUserNames: Cannot load user names (ERR:%u)", worker.GetStatusCode());
    return 0;
}
