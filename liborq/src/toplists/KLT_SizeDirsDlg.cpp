/*
 * Shows the directories that use the most disk space and lets the user copy, export, open or
 * inspect them. An Init overload stores where the data comes from and starts the update; StartPass
 * then sets m_list to work on that source, and FillRows turns its records into rows. Each row
 * carries a pointer to its record in m_list, which the clipboard, export and selection code reads
 * back. Rows and records therefore have to be replaced together.
 */
#include "KLT_SizeDirsDlg.h"

#include "KLT_BarDelegate.h"
#include "KLT_FilePropDlg.h"
#include "KLT_Images.h"
#include "KLT_MenuKeys.h"
#include "KLT_MessageBox.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_ScreenText.h"
#include "KLT_Shell.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SqlTableExport.h"
#include "KLT_StatusWidgets.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>

#include <cinttypes>
#include <sys/stat.h>

KLT_SizeDirsDlg::KLT_SizeDirsDlg(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user,
                                 KLT_ConfigObj *params)
    : KLT_SizeTopDlg(parent, config, config_user, params, "Top Directories", "Directories"),
      m_list(config, config_user, params)
{
    m_className = "KLT_SizeDirsDlg";
    BuildFrame({"", "Directory", "User Name", "File Count", "Disk Space", "Disk Space (%)"}, {24, 260, 100, 80, 80, 80},
               5, ":/images/top_dirs_16px.png", "View Top %1 Directories");
}

// m_list is destroyed before the base class part of the dialog, so the rows, which point into it,
// are dropped while the records still exist.
KLT_SizeDirsDlg::~KLT_SizeDirsDlg()
{
    m_view->clear();
}

// The Init overloads store their sources before StartUpdate, because StartPass decides by which of
// these fields are set.
int KLT_SizeDirsDlg::Init(KLT_SizeReport *report, KLT_SizeTree *tree)
{
    m_report = report;
    m_tree = tree;
    StartUpdate();
    return 1;
}

int KLT_SizeDirsDlg::Init(KLT_ReportSource *server, KLT_List<KLT_SizeReportInfo *> *reports)
{
    m_server = server;
    m_reports = reports;
    StartUpdate();
    return 1;
}

int KLT_SizeDirsDlg::Init(KLT_SizeReportManager *manager, KLT_List<KLT_SizeReportInfo *> *reports)
{
    m_manager = manager;
    m_reports = reports;
    StartUpdate();
    return 1;
}

// Tries a single report with its tree first, then a report list from a server, then one from a
// manager. A set report wins even if a list is set too. If no source is complete, the error is
// logged and the result is 0.
int KLT_SizeDirsDlg::StartPass(KLT_U32 max_count)
{
    if (m_report)
        return m_list.StartProcess(m_report, m_tree, max_count);
    if (m_reports && m_server)
        return m_list.StartProcess(m_server, m_reports, max_count);
    if (m_reports && m_manager)
        return m_list.StartProcess(m_manager, m_reports, max_count);
    KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeDirsDlg::StartUpdate: internal error");
    return 0;
}

QString KLT_SizeDirsDlg::FinishedText(KLT_U32 n) const
{
    return QString("Top %1 Directories by Disk Space").arg(n);
}

void KLT_SizeDirsDlg::FillRows()
{
    m_view->clear();
    KLT_U64 total = m_list.GetTotalSpace();
    std::vector<const tagKLT_SIZE_DIR *> dirs = m_list.GetDirList();
    QList<QTreeWidgetItem *> rows;
    QIcon folder = KLT_LoadIcon(":/images/folder_16px.png");
    // Walked from the end, so the last record of the list becomes the top row.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
        const tagKLT_SIZE_DIR *d = *it;
        auto *item = new QTreeWidgetItem;
        item->setIcon(0, folder);
        item->setText(1, KLT_ScreenName(d->path));
        // The first column text is made for the screen; the decoded path is kept beside it
        // unchanged.
        item->setData(1, Qt::UserRole, QFile::decodeName(d->path));
        item->setText(2, d->userName[0] ? KLT_ScreenName(d->userName) : QString("---"));
        item->setText(3, KLT_ScreenCount(d->fileCount));
        item->setText(4, KLT_ScreenSize(d->diskSpace));
        item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
        // The share as a fraction: 256 of 1024 gives 0.25. A zero total gives 0.0 instead of a
        // division by zero.
        double ratio = d->diskSpace && total ? static_cast<double>(d->diskSpace) / static_cast<double>(total) : 0.0;
        item->setData(5, KLT_BarRole, ratio);
        // Stored as an integer and cast back where the record is needed. The row does not own the
        // record and must not be used after m_list lets it go.
        item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(d)));
        rows << item;
    }
    m_view->addTopLevelItems(rows);
}

// Gives one line per selected row with path, file count, bytes and percent, parted by tabs. A
// directory with 3 files and 2048 of 8192 bytes ends in 3, 2048 and 25.0000. The text is empty if
// HasSelectedCurrent says no.
QString KLT_SizeDirsDlg::BuildClipboardText() const
{
    if (!HasSelectedCurrent())
        return QString();
    KLT_U64 total = m_list.GetTotalSpace();
    QByteArray text;
    // Holds just the three figures; the path is appended on its own, so its length does not matter
    // here.
    char line[128];
    for (QTreeWidgetItem *item : SelectedRows()) {
        auto *d = reinterpret_cast<const tagKLT_SIZE_DIR *>(item->data(0, Qt::UserRole).value<quintptr>());
        double percent = d->diskSpace && total ? static_cast<double>(d->diskSpace) / static_cast<double>(total) * 100.0 : 0.0;
        text += d->path;
        std::snprintf(line, sizeof line, "\t%" PRIu32 "\t%" PRIu64 "\t%.4f\n", d->fileCount, d->diskSpace, percent);
        text += line;
    }
    return QString::fromUtf8(text);
}

void KLT_SizeDirsDlg::FillExport(KLT_SqlTableExport *exporter) const
{
    // The values of a row are added by position, so the calls in the loop must keep the order of
    // these columns and end with EndRow.
    exporter->AddColumn("host", "VARCHAR(64)");
    exporter->AddColumn("dname", "VARCHAR(4096)");
    exporter->AddColumn("fcount", "INT");
    exporter->AddColumn("dspace", "BIGINT");
    exporter->AddColumn("spercent", "FLOAT");
    KLT_U64 total = m_list.GetTotalSpace();
    for (QTreeWidgetItem *item : SelectedRows()) {
        auto *d = reinterpret_cast<const tagKLT_SIZE_DIR *>(item->data(0, Qt::UserRole).value<quintptr>());
        double percent = d->diskSpace && total ? static_cast<double>(d->diskSpace) / static_cast<double>(total) * 100.0 : 0.0;
        // The kept records carry no host: the column stays empty.
        exporter->AddText("");
        exporter->AddText(d->path);
        exporter->AddInt(d->fileCount);
        exporter->AddInt(static_cast<KLT_I64>(d->diskSpace));
        exporter->AddReal(percent, 2);
        exporter->EndRow();
    }
}

void KLT_SizeDirsDlg::ContextEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.addAction(KLT_LoadIcon(":/images/folder_16px.png"), "Open Directory In Explorer ...", this,
                   &KLT_SizeDirsDlg::OpenInExplorer);
    menu.addSeparator();
    menu.addAction(KLT_LoadIcon(":/images/database_16px.png"), "Export To SQL Database ...", this,
                   &KLT_SizeTopDlg::ExportToDatabase);
    menu.addAction("Copy To Clipboard", this, &KLT_SizeTopDlg::CopyToClipboard);
    menu.addSeparator();
    menu.addAction(KLT_LoadIcon(":/images/options_16px.png"), "Properties ...", this, &KLT_SizeDirsDlg::ViewProperties);
    KLT_MarkMenuKeys(&menu);
    menu.exec(event->globalPos());
}

// Returns the normalized path of the current row, or an empty string if that row is not selected.
// Callers treat empty as nothing to do and return without a message.
QString KLT_SizeDirsDlg::SelectedDirectory()
{
    QTreeWidgetItem *item = m_view->currentItem();
    if (!item || !item->isSelected())
        return QString();
    auto *d = reinterpret_cast<const tagKLT_SIZE_DIR *>(item->data(0, Qt::UserRole).value<quintptr>());
    return QFile::decodeName(KLT_NormalizePath(d->path).c_str());
}

void KLT_SizeDirsDlg::OpenInExplorer()
{
    QString dir = SelectedDirectory();
    if (dir.isEmpty())
        return;
    struct stat st;
    // Only a directory is opened, never a file that took its place.
    if (KLT_StatPath(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        KLT_MessageBox(this, QMessageBox::Warning, "Warning", "The selected directory does not exist.");
        return;
    }
    // Asked after the directory is known to exist, so the user is not questioned about one that is
    // gone; a refusal opens nothing.
    if (!CheckReportOrigin())
        return;
    KLT_U32 error = 0;
    KLT_ShellExecute(QFile::encodeName(dir).constData(), nullptr, &error);
}

void KLT_SizeDirsDlg::ViewProperties()
{
    QString dir = SelectedDirectory();
    if (dir.isEmpty())
        return;
    // Plain existence is enough here, unlike in OpenInExplorer, which also insists on a directory.
    if (!KLT_IsPathExists(QFile::encodeName(dir).constData())) {
        KLT_MessageBox(this, QMessageBox::Warning, "Warning", "The selected directory does not exist.");
        return;
    }
    KLT_FilePropDlg dialog(this, m_config, m_configUser, m_params);
    if (dialog.Init(QFile::encodeName(dir).constData(), 1))
        dialog.exec();
}
