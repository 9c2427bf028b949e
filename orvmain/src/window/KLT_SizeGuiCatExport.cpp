// The categories panel's context menu and exports: category files in six formats, the
// clipboard, the SQL table, and one report per category.
#include "KLT_SizeGui.h"

#include "KLT_CatExporter.h"
#include "KLT_CategoryFilter.h"
#include "KLT_Format.h"
#include "KLT_Images.h"
#include "KLT_MenuKeys.h"
#include "KLT_MessageBox.h"
#include "KLT_Path.h"
#include "KLT_ProgressDlg.h"
#include "KLT_Report.h"
#include "KLT_SaveReportBatchDlg.h"
#include "KLT_SizeBatchReporter.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SqlExportRun.h"
#include "KLT_SqlTableExport.h"
#include "VRM_Product.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QMenu>

#include <algorithm>
#include <cinttypes>

namespace {

// Qt gives the selected rows in no useful order, so they are sorted by row number: picking row 5
// and then row 2 still exports 2 before 5. Rows for which the model has no category are left out.
// The pointers are borrowed, and both callers use them up before they return.
std::vector<tagKLT_CLS_CATEGORY *> SelectedCategories(KLT_SizeGuiClsView *view)
{
    // A view has no selection model until a model is set on it; that case counts as an empty
    // selection.
    QModelIndexList rows = view->selectionModel() ? view->selectionModel()->selectedRows() : QModelIndexList();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    std::vector<tagKLT_CLS_CATEGORY *> out;
    for (const QModelIndex &index : rows)
        if (tagKLT_CLS_CATEGORY *cat = view->GetModel()->GetCategory(index))
            out.push_back(cat);
    return out;
}

// The exports use this as their gate. It looks at the current row, not at whether the selection is
// empty: a Ctrl+click that deselects a row still leaves it current, so the answer is false then.
// The root index as parent means that the rows are taken as a flat list.
bool CurrentRowSelected(KLT_SizeGuiClsView *view)
{
    QModelIndex current = view->currentIndex();
    return current.isValid() && view->selectionModel() && view->selectionModel()->isRowSelected(current.row(), QModelIndex());
}

// Percentage of the total, 512 of 2048 bytes giving 25.0. A zero total gives 0.0 instead of a
// division by zero.
double Share(KLT_U64 space, KLT_U64 total)
{
    return space && total ? static_cast<double>(space) / static_cast<double>(total) * 100.0 : 0.0;
}

// The user's directory for proposed files: the documents directory, else the system disk.
std::string UserDirectory()
{
    char dir[4096];
    if (KLT_GetUserDir(dir, sizeof dir) || KLT_GetSystemDisk(dir, sizeof dir))
        return dir;
    // With neither directory found, the proposed file name still starts from an absolute path.
    return "/";
}

} // namespace

// Builds the menu anew for each request, so the enabled states are those of this moment. The menu
// lives on the stack: exec() blocks until an entry is chosen or the menu is closed, and the chosen
// slot runs before the menu is destroyed. Returns 1 once the menu was shown, 0 without an event.
int KLT_SizeGui::ShowClsViewMenu(QContextMenuEvent *event)
{
    if (!event)
        return 0;
    // Exports and filters need counted files and no operation in progress.
    bool categories = !m_running && m_classifier.GetTotalFiles() > 0;
    QMenu menu(this);
    auto add = [&](QMenu *to, const char *icon, const char *text, void (KLT_SizeGui::*slot)()) {
        QAction *a = icon ? to->addAction(KLT_LoadIcon(icon), text) : to->addAction(text);
        // A QIcon does not tell which file it came from, so the path is kept on the action beside
        // it.
        if (icon)
            a->setProperty("resource", QString(":/images/") + icon);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add(&menu, "folder_16px.png", "Export Reports ...", &KLT_SizeGui::BatchExportReports)->setEnabled(categories);
    menu.addSeparator();
    QMenu *exports = menu.addMenu(KLT_LoadIcon("save_16px.png"), "Export Categories");
    exports->menuAction()->setProperty("resource", QString(":/images/save_16px.png"));
    exports->setEnabled(categories);
    add(exports, "file_html_16px.png", "To HTML Report ...", &KLT_SizeGui::ClsExportCategoriesHtml);
    add(exports, "file_pdf_16px.png", "To PDF Report ...", &KLT_SizeGui::ClsExportCategoriesPdf);
    add(exports, "file_excel_16px.png", "To Excel Report ...", &KLT_SizeGui::ClsExportCategoriesExcel);
    add(exports, "file_text_16px.png", "To Text Report ...", &KLT_SizeGui::ClsExportCategoriesText);
    add(exports, "file_csv_16px.png", "To CSV Report ...", &KLT_SizeGui::ClsExportCategoriesCsv);
    add(exports, "file_xml_16px.png", "To XML Report ...", &KLT_SizeGui::ClsExportCategoriesXml);
    exports->addSeparator();
    add(exports, "database_16px.png", "To SQL Database ...", &KLT_SizeGui::ClsExportToDatabase);
    add(exports, nullptr, "Copy To Clipboard", &KLT_SizeGui::ClsCopyToClipboard);
    menu.addSeparator();
    add(&menu, "profiles_16px.png", "Apply Selected Filters ...", &KLT_SizeGui::ClsSetFilters)->setEnabled(categories);
    // Clearing depends on an active filter alone, so it stays possible when there is nothing to
    // export.
    add(&menu, "clear_16px.png", "Clear Selected Filters", &KLT_SizeGui::ClsClearFilters)->setEnabled(m_filterActive != 0);
    // 113 is the combo's "Categorize By Custom Rules" mode, the one mode for which this menu
    // offers to edit the filters.
    if (m_clsCombo->currentData().toUInt() == 113) {
        menu.addSeparator();
        add(&menu, "options_16px.png", "Edit Custom Filters ...", &KLT_SizeGui::ClsEditFilters);
    }
    KLT_MarkMenuKeys(&menu);
    menu.exec(event->globalPos());
    return 1;
}

// The menu connects slots without arguments, so each of these six supplies the format code that
// ClsExportCategories turns into an extension, such as 9 for xlsx.
void KLT_SizeGui::ClsExportCategoriesHtml() { ClsExportCategories(0); }
void KLT_SizeGui::ClsExportCategoriesPdf() { ClsExportCategories(6); }
void KLT_SizeGui::ClsExportCategoriesExcel() { ClsExportCategories(9); }
void KLT_SizeGui::ClsExportCategoriesText() { ClsExportCategories(1); }
void KLT_SizeGui::ClsExportCategoriesCsv() { ClsExportCategories(2); }
void KLT_SizeGui::ClsExportCategoriesXml() { ClsExportCategories(5); }

// Writes all categories of the classifier, whatever rows are selected, unlike the clipboard and
// SQL exports. Returns 1 after the file was written, and 0 when the export was refused, cancelled
// or failed; a cancelled file dialog ends without a message.
int KLT_SizeGui::ClsExportCategories(KLT_U32 format)
{
    if (m_running) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Please, wait for the operation to complete.");
        return 0;
    }
    if (m_classifier.GetTotalFiles() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No file categories to export.");
        return 0;
    }
    // HTML is the starting value, so format 0 needs no case of its own.
    const char *ext = "html", *filter = "HTML Files (*.html)";
    switch (format) {
    case 1: ext = "txt"; filter = "Text Files (*.txt)"; break;
    case 2: ext = "csv"; filter = "CSV Files (*.csv)"; break;
    case 5: ext = "xml"; filter = "XML Files (*.xml)"; break;
    case 6: ext = "pdf"; filter = "PDF Files (*.pdf)"; break;
    case 9: ext = "xlsx"; filter = "Excel Files (*.xlsx)"; break;
    // An unknown code becomes 0, so that the exporter's format agrees with the html extension: 4
    // would be exported as 0.
    default: format = 0; break;
    }
    char stamp[260];
    KLT_GetDateTimeStringEx(stamp, sizeof stamp, "-", "");
    std::string proposed = UserDirectory() + "/" + VRM_GetFamilyNameEx(m_config.GetProductType()) + " File Categories " +
                           stamp + "." + ext;
    QString chosen = QFileDialog::getSaveFileName(this, "Save File Categories", QString::fromUtf8(proposed.c_str()), filter);
    if (chosen.isEmpty())
        return 0;
    char path[4096];
    if (!KLT_NormalizePath(chosen.toUtf8().constData(), path, sizeof path, 1))
        return 0;
    KLT_CatExporter exporter(&m_config, &m_configUser, 0, 0, m_classifier.GetTotalFiles(), m_classifier.GetTotalSpace());
    if (!exporter.ExportCategories(m_classifier.GetCatHash(), "File Categories", format, path)) {
        KLT_MessageBox(this, QMessageBox::Critical, "Error", "Cannot export the file categories.");
        return 0;
    }
    KLT_MessageBox(this, QMessageBox::Information, "Message", "Operation Successfully Completed");
    return 1;
}

// Puts one line per selected category on the clipboard: name, files, bytes and percentage,
// separated by tabs. A category "Music" with 12 files and 512 of 2048 bytes gives Music, 12, 512,
// 25.0000. The percentage refers to all classified space, so a partial selection need not add up
// to 100.
void KLT_SizeGui::ClsCopyToClipboard()
{
    if (!CheckProcessIdle())
        return;
    if (!CurrentRowSelected(m_clsView)) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Select one or more categories to copy to the clipboard.");
        return;
    }
    KLT_U64 total = m_classifier.GetTotalSpace();
    std::string text;
    for (tagKLT_CLS_CATEGORY *cat : SelectedCategories(m_clsView)) {
        // The buffer holds the numbers alone, which are of bounded length. The name is joined
        // outside it, so a long name is not cut.
        char line[600];
        std::snprintf(line, sizeof line, "\t%u\t%" PRIu64 "\t%.4f\n", cat->files, cat->space, Share(cat->space, total));
        text += std::string(cat->name ? cat->name : "") + line;
    }
    // The current row can be selected and still have no category in the model, which leaves the
    // text empty.
    if (text.empty()) {
        KLT_MessageBox(this, QMessageBox::Warning, "Message", "No information to copy to the clipboard.");
        return;
    }
    QApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<int>(text.size())), QClipboard::Clipboard);
    KLT_MessageBox(this, QMessageBox::Information, "Message", "Selected categories copied to the clipboard.");
}

// Collects the selected categories as rows of a table, then hands the table to
// KLT_RunSqlTableExport.
void KLT_SizeGui::ClsExportToDatabase()
{
    if (!CheckProcessIdle())
        return;
    KLT_SqlTableExport exporter(&m_config, &m_configUser, &m_params);
    if (!CurrentRowSelected(m_clsView)) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Select one or more categories to copy to the SQL database.");
        return;
    }
    // The columns are declared in the order in which the loop adds the values of a row; a new
    // column needs its value at the same place below.
    exporter.AddColumn("category", "VARCHAR(256)");
    exporter.AddColumn("fcount", "INT");
    exporter.AddColumn("dspace", "BIGINT");
    exporter.AddColumn("spercent", "FLOAT");
    KLT_U64 total = m_classifier.GetTotalSpace();
    for (tagKLT_CLS_CATEGORY *cat : SelectedCategories(m_clsView)) {
        exporter.AddText(cat->name ? cat->name : "");
        exporter.AddInt(cat->files);
        // BIGINT is signed, so the size is passed as a signed number; sizes below 2^63 bytes keep
        // their value.
        exporter.AddInt(static_cast<KLT_I64>(cat->space));
        exporter.AddReal(Share(cat->space, total), 2);
        exporter.EndRow();
    }
    KLT_RunSqlTableExport(this, &m_configUser, &exporter,
                          [](KLT_U64) { return std::string("Selected categories exported to the SQL database."); });
}

// Turns the selected categories into a set of search rules and lets a KLT_SizeBatchReporter write
// the reports from them. The dialog supplies format, detail and directory before any work begins,
// so cancelling it leaves the filters as they were.
void KLT_SizeGui::BatchExportReports()
{
    if (!CheckProcessIdle() || m_sizeManager.GetTotalFiles() == 0)
        return;
    if (!CurrentRowSelected(m_clsView)) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Please, select one or more file categories.\n");
        return;
    }
    KLT_SaveReportBatchDlg dialog(this, &m_config, &m_configUser, "Export Reports", 1);
    if (dialog.exec() != QDialog::Accepted)
        return;
    KLT_U32 format = 0, detail = 0;
    char directory[4096] = {};
    if (!dialog.GetData(&format, &detail, directory, sizeof directory))
        return;
    // ClsBuildFilter takes both objects, but the set is the one passed on to the reporter.
    KLT_SearchRuleSet set(&m_configUser);
    KLT_SearchRuleList scratch(&m_configUser);
    // Without a filter for the combo's mode there are no rules to report by, so the filters are
    // cleared and nothing is exported.
    if (!KLT_HasCategoryFilter(m_clsCombo->currentData().toUInt())) {
        ClsClearFilters();
        return;
    }
    if (ClsBuildFilter(&scratch, &set)) {
        // The classifier must not work on the tree while the reporter filters it.
        if (m_classifier.GetProcessStatus() != KLT_PROCESS_IDLE)
            m_classifier.StopProcess();
        KLT_SizeBatchReporter reporter(&m_config, &m_configUser, &m_params);
        reporter.SetStatusString("Please Wait, Exporting Reports ...");
        if (!reporter.SaveReports(m_sizeManager.GetSizeReport(), format, detail, &set, directory)) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::BatchExportReports: Cannot start export operation");
        } else {
            KLT_ProgressDlgEx progress(this, &reporter, 1, 1);
            if (progress.StartProcess()) {
                progress.exec();
                KLT_U32 status = reporter.GetProcessStatus();
                // A reporter still running after the dialog has closed means that the user ended
                // it early. It is stopped before the message appears, so no work goes on behind
                // the message box.
                if (status == KLT_PROCESS_RUNNING) {
                    reporter.StopAll();
                    KLT_MessageBox(this, QMessageBox::Information, "Message", "Operation Canceled");
                } else if (status != KLT_PROCESS_READY) {
                    KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::BatchExportReports: Cannot export reports (ERR:%u)",
                               reporter.GetStatusCode());
                }
            }
            // Reached whether the progress dialog started, completed or was cancelled, so the
            // reporter is stopped before it goes out of scope.
            reporter.StopAll();
        }
    }
    // The reporter filtered the tree category by category: the shown counts are unfiltered again.
    ClsClearFilters();
}
