// The size results window: file operations on the selected rows and the removal of moved or
// deleted entries from the report's size tree.
#include "KLT_SizeResultsDlg.h"

#include "KLT_ClsCommand.h"
#include "KLT_ClsManager.h"
#include "KLT_ClsResultsDlg.h"
#include "KLT_MessageBox.h"
#include "KLT_PluginSelectDlg.h"
#include "KLT_ProcessDlg.h"
#include "KLT_Report.h"
#include "KLT_ResultsViews.h"
#include "KLT_SizeActionsDlg.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "VRM_MainWindow.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

namespace {

KLT_U32 Less(KLT_U32 value, KLT_U32 n)
{
    return value > n ? value - n : 0;
}

KLT_U64 Less(KLT_U64 value, KLT_U64 n)
{
    return value > n ? value - n : 0;
}

// Takes one entry out of its node and recounts the node, every ancestor, their entries and the
// report: totals, directories and the filter counters. 0 (nothing changed) when the entry is
// not the node's first of its name.
int RemoveEntry(KLT_SizeReport *report, KLT_SizeTree *node, tagKLT_SIZE_LIST_ITEM *item)
{
    tagKLT_SIZE_LIST_ITEM *first = nullptr;
    if (!node->GetItem(item->GetName(), &first) || first != item)
        return 0;
    KLT_SizeTree *sub = item->GetSubTree();
    KLT_U32 files = sub ? sub->GetTotalFiles() : 1;
    KLT_U64 space = sub ? sub->GetTotalSpace() : item->GetSize();
    KLT_U32 dirs = sub ? sub->GetTotalDirs() + 1 : 0;
    KLT_U32 filter_files = sub ? sub->GetFilterFiles() : (item->GetFilterMark() ? 1 : 0);
    KLT_U64 filter_space = sub ? sub->GetFilterSpace() : (item->GetFilterMark() ? item->GetSize() : 0);
    KLT_U32 had_filter = node->GetFilterFiles();
    if (!node->DeleteItem(item->GetName()))
        return 0;
    node->SetFilterFiles(Less(had_filter, filter_files));
    node->SetFilterSpace(Less(node->GetFilterSpace(), filter_space));
    if (filter_files)
        node->SetFilterItems(Less(node->GetFilterItems(), KLT_U32(1)));
    if (tagKLT_SIZE_LIST_ITEM *own = node->GetOwnItem())
        own->SetSize(Less(own->GetSize(), space));
    KLT_SizeTree *child = node;
    KLT_U32 child_had = had_filter;
    for (KLT_SizeTree *up = node->GetParentTree(); up; child = up, up = up->GetParentTree()) {
        KLT_U32 up_had = up->GetFilterFiles();
        up->SetTotalFiles(Less(up->GetTotalFiles(), files));
        up->SetTotalSpace(Less(up->GetTotalSpace(), space));
        up->SetTotalDirs(Less(up->GetTotalDirs(), dirs));
        up->SetFilterFiles(Less(up_had, filter_files));
        up->SetFilterSpace(Less(up->GetFilterSpace(), filter_space));
        // A sub-directory whose last match went no longer counts as a listed filter item.
        if (child_had && !child->GetFilterFiles())
            up->SetFilterItems(Less(up->GetFilterItems(), KLT_U32(1)));
        if (tagKLT_SIZE_LIST_ITEM *own = up->GetOwnItem())
            own->SetSize(Less(own->GetSize(), space));
        child_had = up_had;
    }
    report->DelTotals(files, space);
    report->SetTotalDirs(Less(report->GetTotalDirs(), dirs));
    report->SetProcessedDirs(Less(report->GetProcessedDirs(), dirs));
    return 1;
}

} // namespace

int KLT_SizeResultsDlg::RemoveSelectedItems(int filtered_only, int check_disk)
{
    std::vector<SelectedRow> rows;
    if (!m_currentNode)
        return 0;
    // The classifier walks the lists that the removal relinks.
    m_classifier.StopProcess();
    int ok = GetSelectedRows(&rows);
    // With check_disk only what is gone from the disk leaves the tree.
    auto gone = [check_disk](const std::string &path) {
        struct stat st;
        return !check_disk || lstat(path.c_str(), &st) != 0;
    };
    for (const SelectedRow &r : rows) {
        if (!filtered_only) {
            if (gone(r.path) && !RemoveEntry(m_report, m_currentNode, r.item)) {
                KLT_REPORT(5, "Cannot access item - %s", r.item->GetName());
                ok = 0;
                break;
            }
            continue;
        }
        // Under a filter only the matching files went: a file row when it matched, and the
        // matching files below a directory row.
        if (!r.item->IsDirectory()) {
            if (r.item->GetFilterMark() && gone(r.path))
                RemoveEntry(m_report, m_currentNode, r.item);
            continue;
        }
        struct Match
        {
            KLT_SizeTree *node;
            tagKLT_SIZE_LIST_ITEM *item;
            std::string path;
        };
        std::vector<Match> matched;
        std::vector<std::pair<KLT_SizeTree *, std::string>> stack{{r.item->GetSubTree(), r.path}};
        while (!stack.empty()) {
            auto [node, path] = stack.back();
            stack.pop_back();
            for (tagKLT_SIZE_LIST_ITEM *it = node->GetFirstItem(); it; it = it->GetNext()) {
                std::string child = path + "/" + it->GetName();
                if (KLT_SizeTree *sub = it->GetSubTree())
                    stack.emplace_back(sub, child);
                else if (it->GetFilterMark())
                    matched.push_back({node, it, child});
            }
        }
        for (const Match &m : matched)
            if (gone(m.path))
                RemoveEntry(m_report, m.node, m.item);
    }
    if (m_sizeView->selectionModel())
        m_sizeView->selectionModel()->clearSelection();
    return ok;
}

void KLT_SizeResultsDlg::ClassifyFiles()
{
    if (!m_currentNode || m_report->GetTotalFiles() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No analysis results to classify.");
        return;
    }
    if (!CheckReportValid())
        return;
    KLT_ClsCommand command(m_configUser);
    if (!InitSelection(command.GetInputs(), 1))
        return;
    KLT_PluginSelectDlg picker(this, m_config, m_configUser, m_params);
    char plugin[260] = {};
    if (!picker.FillDialog() || picker.exec() != QDialog::Accepted || !picker.GetData(plugin, sizeof plugin))
        return;
    command.SetPluginName(plugin);
    command.SetName("Classifying Analysis Results");
    command.SetReportTitle("Orvandi File Classification Report");
    KLT_ClsManager manager(m_config, m_configUser, m_params);
    if (!manager.Init(&command) || !manager.StartProcess())
        return;
    KLT_ProcessDlg process(this, Qt::WindowTitleHint | Qt::WindowSystemMenuHint, m_mainWindow, m_config, m_configUser,
                           m_params, &manager, "Classifying Analysis Results", 300);
    process.m_nKeepOpen = 1;
    if (process.StartProcess())
        process.exec();
    if (manager.GetClsReport()->GetTotalFiles()) {
        KLT_ClsResultsDlg results(m_mainWindow ? static_cast<QWidget *>(m_mainWindow) : this, m_config, m_configUser,
                                  m_params, manager.GetClsReport());
        if (results.UpdateDialog())
            results.exec();
    } else {
        KLT_MessageBox(this, QMessageBox::Information, "Message",
                       command.GetInputs()->Count() == 1 ? "There are no files in the specified directory."
                                                         : "There are no files in the specified directories.");
    }
}

void KLT_SizeResultsDlg::HashSignatures()
{
    if (!m_currentNode || m_report->GetTotalFiles() == 0 || !CheckReportValid())
        return;
    KLT_List<KLT_U32> list;
    if (!InitSelection(&list, 0))
        return;
    NotAvailable("KLT_HashDlg (hash signatures)");
}

void KLT_SizeResultsDlg::CompareFiles()
{
    KLT_List<KLT_U32> dirs, files;
    if (!InitSelection(&dirs, &files))
        return;
    if (!files.Count()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Please, select files to compare.");
        return;
    }
    NotAvailable("KLT_FileCompareDlg (file comparison)");
}

void KLT_SizeResultsDlg::SearchFiles()
{
    if (m_report->GetTotalFiles() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No data to search.");
        return;
    }
    KLT_List<KLT_SizeTree *> trees;
    if (!InitSelection(&trees))
        return;
    NotAvailable("KLT_FindDialog (file search)");
}

int KLT_SizeResultsDlg::DoCopy(int move, int compressed)
{
    (void)compressed;
    if (!m_currentNode || m_report->GetTotalFiles() == 0)
        return 0;
    if (!m_currentNode->GetParentTree()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "The operation is not allowed in the root location.");
        return 0;
    }
    if (!CheckReportValid())
        return 0;
    KLT_List<KLT_U32> list;
    if (!InitSelection(&list, 0))
        return 0;
    NotAvailable(move ? "KLT_CopyDlg (move)" : "KLT_CopyDlg (copy)");
    return 0;
}

void KLT_SizeResultsDlg::CopyFiles() { DoCopy(0, 0); }
void KLT_SizeResultsDlg::MoveFiles() { DoCopy(1, 0); }

int KLT_SizeResultsDlg::DoCompress(int move)
{
    if (!CheckReportValid())
        return 0;
    KLT_List<KLT_U32> list;
    if (!InitSelection(&list, 0))
        return 0;
    NotAvailable(move ? "KLT_ZipCommandDlg (compress and move)" : "KLT_ZipCommandDlg (compress and copy)");
    return 0;
}

void KLT_SizeResultsDlg::CopyFilesGZip() { DoCompress(0); }
void KLT_SizeResultsDlg::MoveFilesGZip() { DoCompress(1); }

void KLT_SizeResultsDlg::ZipPreview()
{
    if (!CheckReportValid())
        return;
    KLT_List<KLT_U32> list;
    if (!InitSelection(&list, 0))
        return;
    NotAvailable("KLT_PZipCommandDlg (compression preview)");
}

void KLT_SizeResultsDlg::DeleteFiles()
{
    if (!m_currentNode || m_report->GetTotalFiles() == 0)
        return;
    if (!m_currentNode->GetParentTree()) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "The operation is not allowed in the root location.");
        return;
    }
    if (!CheckReportValid())
        return;
    KLT_List<KLT_U32> list;
    if (!InitSelection(&list, 0))
        return;
    NotAvailable("KLT_DeleteDlg (delete)");
}

void KLT_SizeResultsDlg::PreviewActions()
{
    if (m_report->GetActionCount() == 0) {
        KLT_MessageBox(this, QMessageBox::Information, "Message", "No disk space analysis actions triggered.");
        return;
    }
    KLT_SizeActionsDlg dialog(this, m_report);
    if (!dialog.UpdateDialog() || dialog.exec() != QDialog::Accepted || !CheckReportValid())
        return;
    // The run follows the action controller's dialog; stored commands never run without it.
    NotAvailable("KLT_ActionsCtrlDlg (running the analysis actions)");
}
