/*
 * Shows the largest files of one or more reports and runs file operations on the selected ones. As
 * in the directories list, Init stores the source, StartPass fills m_list and FillRows makes rows
 * that point to its records. An operation collects its inputs with InitSelection, checks the
 * report's origin, asks the user and then runs a manager in a process dialog. After a move or
 * delete, DropGoneRows takes files no longer on disk out of the list, and m_goneFiles lets
 * PassEnded keep them out when a later pass reads the same reports again.
 */
#include "KLT_SizeFilesDlg.h"

#include "KLT_BarDelegate.h"
#include "KLT_CopyDlg.h"
#include "KLT_CopyManager.h"
#include "KLT_DeleteDlg.h"
#include "KLT_FileCompareDlg.h"
#include "KLT_DelManager.h"
#include "KLT_FileOpCommands.h"
#include "KLT_FileOpRecords.h"
#include "KLT_FilePropDlg.h"
#include "KLT_Format.h"
#include "KLT_HashDlg.h"
#include "KLT_HashManager.h"
#include "KLT_HashResultsDlg.h"
#include "KLT_Images.h"
#include "KLT_MenuKeys.h"
#include "KLT_MessageBox.h"
#include "KLT_Path.h"
#include "KLT_PixmapFactory.h"
#include "KLT_ProcessDlg.h"
#include "KLT_Report.h"
#include "KLT_OrqCommon.h"
#include "KLT_RunningOperation.h"
#include "KLT_ScreenText.h"
#include "KLT_Shell.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeTreeRemoval.h"
#include "KLT_SqlTableExport.h"
#include "KLT_StatusWidgets.h"
#include "VRM_Product.h"
#include "KLT_Text.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QMenu>
#include <QPixmap>
#include <QToolButton>

#include <cinttypes>
#include <unordered_set>
#include <sys/stat.h>

KLT_SizeFilesDlg::KLT_SizeFilesDlg(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user,
                                   KLT_ConfigObj *params, KLT_PixmapFactory *pixmaps, const char *caption)
    : KLT_SizeTopDlg(parent, config, config_user, params, "Top Files", "Files"),
      m_list(config, config_user, params, caption), m_pixmaps(pixmaps)
{
    m_className = "KLT_SizeFilesDlg";
    // A null caption becomes an empty one, which FinishedText takes as the sign to use its general
    // wording.
    KLT_StrCopy(m_caption, caption ? caption : "", sizeof m_caption);
    // The share is of the listed files' total size: the caption says so.
    BuildFrame({"", "File Name", "User Name", "File Size", "% of Listed Files"}, {24, 320, 96, 96, 112}, 4,
               ":/images/top_files_16px.png", "View Top %1 Files");
    m_view->headerItem()->setToolTip(4, "Share of the total size of the files listed here");
    connect(m_view, &QTreeWidget::itemDoubleClicked, this, &KLT_SizeFilesDlg::FileClicked);
}

// Rows point to records in m_list, which goes before the base class part, so they are removed
// first.
KLT_SizeFilesDlg::~KLT_SizeFilesDlg()
{
    m_view->clear();
}

// Creates the three buttons that EnableExtra uses without a null check, so this has to run before
// it.
void KLT_SizeFilesDlg::AddButtons(QHBoxLayout *row)
{
    m_copy = KLT_OrqButton(this, "Copy", ":/images/file_copy_16px.png", 60);
    m_move = KLT_OrqButton(this, "Move", ":/images/file_move_16px.png", 60);
    m_delete = KLT_OrqButton(this, "Delete", ":/images/file_delete_16px.png", 68);
    row->addWidget(m_copy);
    row->addWidget(m_move);
    row->addWidget(m_delete);
    connect(m_copy, &QToolButton::clicked, this, &KLT_SizeFilesDlg::CopyFiles);
    connect(m_move, &QToolButton::clicked, this, &KLT_SizeFilesDlg::MoveFiles);
    connect(m_delete, &QToolButton::clicked, this, &KLT_SizeFilesDlg::DeleteFiles);
}

void KLT_SizeFilesDlg::EnableExtra(bool on)
{
    m_copy->setEnabled(on);
    m_move->setEnabled(on);
    m_delete->setEnabled(on);
}

// Takes one report and is the overload that can limit the pass to filtered files. The fields are
// set before StartUpdate, since StartPass reads them.
int KLT_SizeFilesDlg::Init(KLT_SizeReport *report, KLT_SizeTree *tree, int filtered_only, KLT_SearchRuleList *rules)
{
    m_report = report;
    m_tree = tree;
    m_filteredOnly = filtered_only;
    m_rules = rules;
    StartUpdate();
    return 1;
}

int KLT_SizeFilesDlg::Init(KLT_ReportSource *server, KLT_List<KLT_SizeReportInfo *> *reports, KLT_SearchRuleList *rules)
{
    m_server = server;
    m_reports = reports;
    m_rules = rules;
    // Passes over a report list do not take this flag, so it is reset rather than left from an
    // earlier Init.
    m_filteredOnly = 0;
    StartUpdate();
    return 1;
}

int KLT_SizeFilesDlg::Init(KLT_SizeReportManager *manager, KLT_List<KLT_SizeReportInfo *> *reports,
                           KLT_SearchRuleList *rules)
{
    m_manager = manager;
    m_reports = reports;
    m_rules = rules;
    m_filteredOnly = 0;
    StartUpdate();
    return 1;
}

// The first complete source is used: a single report, then a list with a server, then a list with
// a manager. The rules go along in each case, the filter flag just with the single report. Without
// a source the error is logged and 0 returned.
int KLT_SizeFilesDlg::StartPass(KLT_U32 max_count)
{
    if (m_report)
        return m_list.StartProcess(m_report, m_tree, max_count, m_filteredOnly, m_rules);
    if (m_reports && m_server)
        return m_list.StartProcess(m_server, m_reports, max_count, m_rules);
    if (m_reports && m_manager)
        return m_list.StartProcess(m_manager, m_reports, max_count, m_rules);
    KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeFilesDlg::StartUpdate: internal error");
    return 0;
}

// With 100 files and the caption "Images" the text is "Top 100 Images"; with an empty caption it
// is "Top 100 Files by File Size".
QString KLT_SizeFilesDlg::FinishedText(KLT_U32 n) const
{
    if (m_caption[0])
        return QString("Top %1 %2").arg(n).arg(QString::fromUtf8(m_caption));
    return QString("Top %1 Files by File Size").arg(n);
}

void KLT_SizeFilesDlg::FillRows()
{
    m_view->clear();
    KLT_U64 total = m_list.GetTotalSize();
    std::vector<const tagKLT_SIZE_FILE *> files = m_list.GetFileList();
    QList<QTreeWidgetItem *> rows;
    QIcon plain = KLT_LoadIcon(":/images/file_16px.png");
    // Goes through the records backwards, so the last one of the list becomes the top row.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        const tagKLT_SIZE_FILE *f = *it;
        auto *item = new QTreeWidgetItem;
        KLT_Pixmap *pixmap = nullptr;
        // The file type icon needs a factory, a successful call and an image that is not null; if
        // one of them is missing, the row gets the plain file icon.
        if (m_pixmaps && m_pixmaps->CreateFileTypeIconSmall(f->path, &pixmap) && pixmap && !pixmap->GetImage().isNull())
            item->setIcon(0, QIcon(QPixmap::fromImage(pixmap->GetImage())));
        else
            item->setIcon(0, plain);
        item->setText(1, KLT_ScreenName(f->path));
        item->setData(1, Qt::UserRole, QFile::decodeName(f->path));
        item->setText(2, f->userName[0] ? KLT_ScreenName(f->userName) : QString("---"));
        item->setText(3, KLT_ScreenSize(f->fileSize));
        item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        // The bar takes a fraction, so 50 of 200 listed bytes give 0.25. The check on total avoids
        // dividing by zero.
        double ratio = f->fileSize && total ? static_cast<double>(f->fileSize) / static_cast<double>(total) : 0.0;
        item->setData(4, KLT_BarRole, ratio);
        // Links the row to its record for the other methods. m_list owns the record, so rows have
        // to be rebuilt when records are removed.
        item->setData(0, Qt::UserRole, QVariant::fromValue<quintptr>(reinterpret_cast<quintptr>(f)));
        rows << item;
    }
    m_view->addTopLevelItems(rows);
}

// Gives one line per selected row: modification time, user, path, size and percent, parted by
// tabs. A file of 512 bytes in a list of 2048 ends in 512 and 25.0000. A missing user name becomes
// three dashes.
QString KLT_SizeFilesDlg::BuildClipboardText() const
{
    if (!HasSelectedCurrent())
        return QString();
    KLT_U64 total = m_list.GetTotalSize();
    QByteArray text;
    // The line buffer takes the two figures alone; user name and path are appended directly and
    // cannot be cut by it.
    char stamp[260], line[128];
    for (QTreeWidgetItem *item : SelectedRows()) {
        auto *f = reinterpret_cast<const tagKLT_SIZE_FILE *>(item->data(0, Qt::UserRole).value<quintptr>());
        double percent = f->fileSize && total ? static_cast<double>(f->fileSize) / static_cast<double>(total) * 100.0 : 0.0;
        text += KLT_FormatAbsTime(f->dates.modification, stamp, sizeof stamp);
        text += '\t';
        text += f->userName[0] ? f->userName : "---";
        text += '\t';
        text += f->path;
        std::snprintf(line, sizeof line, "\t%" PRIu64 "\t%.4f\n", f->fileSize, percent);
        text += line;
    }
    return QString::fromUtf8(text);
}

namespace {

// "YYYY/MM/DD HH:MM:SS" of an absolute time, the form DATETIME columns take.
std::string SqlDateTime(KLT_AbsTime time)
{
    // Both start zeroed, so the text builders have defined values to read even where the
    // conversion leaves a field alone.
    tagKLT_DATE date{};
    tagKLT_TIME clock{};
    KLT_ConvertAbsTime(time, &date, &clock);
    char d[260], t[260];
    VRM_BuildDateStringND(&date, 3, "/", d, sizeof d);
    VRM_BuildTimeString(&clock, t, sizeof t);
    return std::string(d) + " " + t;
}

} // namespace

// Declares seven columns, then adds seven values per selected row in the same order. A new column
// needs its value at the same place in the loop, before EndRow, or the later values would land
// under the wrong names.
void KLT_SizeFilesDlg::FillExport(KLT_SqlTableExport *exporter) const
{
    exporter->AddColumn("fname", "VARCHAR(4096)");
    exporter->AddColumn("uname", "VARCHAR(64)");
    exporter->AddColumn("cdt", "DATETIME");
    exporter->AddColumn("mdt", "DATETIME");
    exporter->AddColumn("adt", "DATETIME");
    exporter->AddColumn("size", "BIGINT");
    exporter->AddColumn("spercent", "FLOAT");
    KLT_U64 total = m_list.GetTotalSize();
    for (QTreeWidgetItem *item : SelectedRows()) {
        auto *f = reinterpret_cast<const tagKLT_SIZE_FILE *>(item->data(0, Qt::UserRole).value<quintptr>());
        double percent = f->fileSize && total ? static_cast<double>(f->fileSize) / static_cast<double>(total) * 100.0 : 0.0;
        exporter->AddText(f->path);
        exporter->AddText(f->userName[0] ? f->userName : "---");
        exporter->AddText(SqlDateTime(f->dates.creation).c_str());
        exporter->AddText(SqlDateTime(f->dates.modification).c_str());
        exporter->AddText(SqlDateTime(f->dates.access).c_str());
        exporter->AddInt(static_cast<KLT_I64>(f->fileSize));
        exporter->AddReal(percent, 2);
        exporter->EndRow();
    }
}

void KLT_SizeFilesDlg::ContextEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.addAction(KLT_LoadIcon(":/images/advanced_options_16px.png"), "Open File With ...", this,
                   &KLT_SizeFilesDlg::OpenFileWith);
    menu.addAction(KLT_LoadIcon(":/images/dir_16px.png"), "Open Location in Explorer ...", this,
                   &KLT_SizeFilesDlg::OpenFileLocation);
    menu.addSeparator();
    menu.addAction(KLT_LoadIcon(":/images/database_16px.png"), "Export To SQL Database ...", this,
                   &KLT_SizeTopDlg::ExportToDatabase);
    menu.addAction("Copy To Clipboard", this, &KLT_SizeTopDlg::CopyToClipboard);
    menu.addSeparator();
    menu.addAction(KLT_LoadIcon(":/images/file_copy_16px.png"), "Copy To Directory ...", this, &KLT_SizeFilesDlg::CopyFiles);
    menu.addAction(KLT_LoadIcon(":/images/file_move_16px.png"), "Move To Directory ...", this, &KLT_SizeFilesDlg::MoveFiles);
    menu.addSeparator();
    menu.addAction(KLT_LoadIcon(":/images/gzip_copy_16px.png"), "Compress and Copy To ...", this,
                   &KLT_SizeFilesDlg::CopyFilesGZip);
    menu.addAction(KLT_LoadIcon(":/images/gzip_move_16px.png"), "Compress and Move To ...", this,
                   &KLT_SizeFilesDlg::MoveFilesGZip);
    menu.addSeparator();
    menu.addAction(KLT_LoadIcon(":/images/attr_16px.png"), "Hash Signatures ...", this, &KLT_SizeFilesDlg::HashSignatures);
    menu.addAction(KLT_LoadIcon(":/images/select_16px.png"), "Compare Files ...", this, &KLT_SizeFilesDlg::CompareFiles);
    menu.addAction(KLT_LoadIcon(":/images/file_delete_16px.png"), "Delete Files ...", this, &KLT_SizeFilesDlg::DeleteFiles);
    menu.addSeparator();
    menu.addAction(KLT_LoadIcon(":/images/options_16px.png"), "Properties ...", this, &KLT_SizeFilesDlg::FileProperties);
    // Comes after the last entry is added, so that the whole menu is there to be marked.
    KLT_MarkMenuKeys(&menu);
    menu.exec(event->globalPos());
}

// Returns the decoded path of the current row, or an empty string if there is none or it is not
// selected. The methods that work on one file use this; those that work on several go through
// InitSelection.
QString KLT_SizeFilesDlg::SelectedFile() const
{
    QTreeWidgetItem *item = m_view->currentItem();
    if (!item || !item->isSelected())
        return QString();
    auto *f = reinterpret_cast<const tagKLT_SIZE_FILE *>(item->data(0, Qt::UserRole).value<quintptr>());
    return QFile::decodeName(f->path);
}

void KLT_SizeFilesDlg::FileClicked(QTreeWidgetItem *, int)
{
    FileProperties();
}

void KLT_SizeFilesDlg::FileProperties()
{
    if (SelectedFile().isEmpty())
        return;
    KLT_FilePropDlg dialog(this, m_config, m_configUser, m_params);
    // The path is encoded back to the bytes the file system uses, and the dialog opens only if it
    // could load the file's properties.
    if (dialog.Init(QFile::encodeName(SelectedFile()).constData(), 0))
        dialog.exec();
}

void KLT_SizeFilesDlg::OpenFileWith()
{
    QString file = SelectedFile();
    if (file.isEmpty())
        return;
    // The file may have gone since the report was made, so it is looked for before the origin
    // question and before a program is offered for it.
    if (!KLT_IsFileExists(QFile::encodeName(file).constData())) {
        KLT_MessageBox(this, QMessageBox::Warning, "Warning", "The selected file does not exist.");
        return;
    }
    if (!CheckReportOrigin())
        return;
    KLT_OrqOpenFileWith(this, QFile::encodeName(file).constData());
}

void KLT_SizeFilesDlg::OpenFileLocation()
{
    QString file = SelectedFile();
    if (file.isEmpty())
        return;
    QByteArray raw = QFile::encodeName(file);
    // Cuts off the file name: "/data/a.txt" has its last slash at 5 and gives "/data". For
    // "/a.txt" the slash is at 0 and for a name without a slash the result is -1; both give "/".
    int cut = raw.lastIndexOf('/');
    QByteArray dir = cut > 0 ? raw.left(cut) : QByteArray("/");
    struct stat st;
    if (KLT_StatPath(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        KLT_MessageBox(this, QMessageBox::Warning, "Warning", "The selected directory does not exist.");
        return;
    }
    if (!CheckReportOrigin())
        return;
    KLT_U32 error = 0;
    // Gets the whole file path, not the directory. Only the directory was checked above, so the
    // file itself may be missing at this point.
    KLT_ShowInFileManager(raw.constData(), &error);
}

// Puts the selected files into a command's input list and counts those that KLT_AddSeenInput
// accepts. Returns 0 after telling the user to select something, which happens both with no
// selection and when no selected file was accepted. Callers stop on 0 without a further message.
int KLT_SizeFilesDlg::InitSelection(KLT_List<KLT_U32> *list, const char *verb, int, KLT_SeenInputs *seen)
{
    int added = 0;
    for (QTreeWidgetItem *item : SelectedRows()) {
        auto *f = reinterpret_cast<const tagKLT_SIZE_FILE *>(item->data(0, Qt::UserRole).value<quintptr>());
        // Size and dates come from the kept record, so they describe the file as the report saw
        // it, not as it is on disk now.
        const KLT_SeenEntry facts = KLT_SeenOfFile(f->fileSize, &f->dates);
        if (KLT_AddSeenInput(list, seen, f->path, &facts, false))
            ++added;
    }
    if (!added) {
        KLT_MessageBox(this, QMessageBox::Information, "Message",
                       QString("Select one or more files to %1.").arg(verb).toUtf8().constData());
        return 0;
    }
    return 1;
}

// Returns 1 only if the user accepts and the dialog can write its settings into the command; a
// failed UpdateCommand counts like a cancel.
int KLT_SizeFilesDlg::ConfirmCopy(KLT_CopyCommand *command, const char *title)
{
    KLT_CopyDlg dialog(this, m_config, m_configUser, m_params, command, title, 14);
    return dialog.exec() == QDialog::Accepted && dialog.UpdateCommand() ? 1 : 0;
}

int KLT_SizeFilesDlg::ConfirmDelete(KLT_DelCommand *command)
{
    KLT_DeleteDlg dialog(this, m_config, m_configUser, m_params, command, 14);
    return dialog.exec() == QDialog::Accepted && dialog.UpdateCommand() ? 1 : 0;
}

// Expects a manager whose Init and StartProcess have already succeeded; the callers check both
// before they come here.
int KLT_SizeFilesDlg::RunProcess(VRM_ProcManager *manager, const char *title)
{
    KLT_ProcessDlg dialog(this, Qt::WindowTitleHint | Qt::WindowSystemMenuHint, nullptr, m_config, m_configUser,
                          m_params, manager, title, 282);
    dialog.m_nKeepOpen = 1;
    dialog.RunToEnd();
    return 1;
}

// Runs copy and move, plain or compressed. The user can still leave at the selection, the origin
// check or the dialog, and up to there no file has been touched. The result is 1 if the run was
// started, whatever came of the single files.
int KLT_SizeFilesDlg::DoCopyProcess(int move, int compress)
{
    const char *verb = move ? "Move" : "Copy";
    // Move with compress gives the title "Compressed Move", while the lower case verb alone goes
    // into the message "Select one or more files to move."
    QByteArray title = QByteArray(compress ? "Compressed " : "") + verb;
    KLT_CopyCommand command(m_configUser);
    command.SetMove(move);
    command.SetCompressedCopy(compress);
    command.AddMetaDataFlags(0x40);
    command.SetOverwriteMode(2);
    if (!InitSelection(command.GetInputs(), QByteArray(verb).toLower().constData(), 0, command.GetSeenInputs()))
        return 0;
    if (!CheckReportOrigin())
        return 0;
    if (!ConfirmCopy(&command, title.constData()))
        return 0;
    // Declared before the manager, so it is destroyed after it; it spans the run and the clean-up
    // of the list below.
    KLT_RunningOperation operation;
    KLT_CopyManager manager(m_config, m_configUser, m_params);
    const int started = manager.Init(&command) && manager.StartProcess();
    if (started) {
        RunProcess(&manager, title.constData());
        // Done only after a run. If the start failed, the selection stays and the user can try
        // again.
        m_view->clearSelection();
    }
    // What is gone from the disk leaves the list, also where the run found nothing to move.
    if (move)
        DropGoneRows(VRM_Command::InputPaths(command.GetInputs()));
    return started;
}

// Brings the list in line with the disk after a move or delete. The paths are those given to the
// command, and the disk decides which of them are gone, so files that were skipped or failed keep
// their rows.
void KLT_SizeFilesDlg::DropGoneRows(const std::vector<std::string> &paths)
{
    // The list's counts, its report files and exports go with the rows.
    if (RemoveGoneFiles(paths)) {
        // The old rows may point to records just removed, so they are rebuilt before the status is
        // shown. When no record was removed, the rows and the user's place in them stay.
        FillRows();
        ShowListStatus();
    }
    // Takes all paths of the command, including those still on disk, and does not look for
    // duplicates.
    m_removedInputs.insert(m_removedInputs.end(), paths.begin(), paths.end());
}

// Checks the given paths on disk, updates m_goneFiles and removes the missing ones from m_list.
// With A missing and B present, A is added to m_goneFiles and B is erased from it, so a file that
// has come back is no longer held out. The result is what RemoveFiles returns, and DropGoneRows
// rebuilds the rows if it is not 0.
KLT_U32 KLT_SizeFilesDlg::RemoveGoneFiles(const std::vector<std::string> &paths)
{
    const std::vector<bool> gone = KLT_FindGoneFiles(paths);
    std::unordered_set<std::string> now_gone;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (gone[i])
            now_gone.insert(paths[i]);
        else
            m_goneFiles.erase(paths[i]);
    }
    // Kept beyond this call: the reports still name these files, and a later pass would list them
    // again.
    m_goneFiles.insert(now_gone.begin(), now_gone.end());
    return m_list.RemoveFiles(now_gone);
}

// Takes files already known to be gone out of the list that a new pass has built. RemoveGoneFiles
// looks at the disk once more, so a file that is back stays listed.
void KLT_SizeFilesDlg::PassEnded()
{
    if (m_goneFiles.empty())
        return;
    // Matching paths are copied out first; removing records while walking pointers to them would
    // leave the walk on dead records.
    std::vector<std::string> listed;
    for (const tagKLT_SIZE_FILE *f : m_list.GetFileList())
        if (m_goneFiles.count(f->path))
            listed.emplace_back(f->path);
    RemoveGoneFiles(listed);
}

// Handles the two delete keys and answers false for other keys. True means the key was taken, even
// if the user then cancels the delete.
bool KLT_SizeFilesDlg::ListKey(KLT_FileListKey key)
{
    if (key != KLT_FileListKey::MoveToTrash && key != KLT_FileListKey::DeletePermanently)
        return false;
    DeleteSelection(KLT_DeleteKindOf(key));
    return true;
}

void KLT_SizeFilesDlg::DeleteFiles()
{
    // The button and the menu entry pass kind 0, while the keys pass the kind that belongs to
    // them.
    DeleteSelection(0);
}

// Follows the same steps as DoCopyProcess: collect, check the origin, confirm, run. The kind is
// set before the dialog opens, so the dialog works on a command that already has it.
void KLT_SizeFilesDlg::DeleteSelection(KLT_U32 kind)
{
    KLT_DelCommand command(m_configUser);
    command.SetDeleteKind(kind);
    if (!InitSelection(command.GetInputs(), "delete", 0, command.GetSeenInputs()))
        return;
    if (!CheckReportOrigin())
        return;
    if (!ConfirmDelete(&command))
        return;
    // Outlives the manager, as it is declared first, and is still there while the gone rows are
    // dropped.
    KLT_RunningOperation operation;
    KLT_DelManager manager(m_config, m_configUser, m_params);
    if (manager.Init(&command) && manager.StartProcess()) {
        RunProcess(&manager, "Delete");
        m_view->clearSelection();
    }
    // As after a move, also where the run found nothing to delete.
    DropGoneRows(VRM_Command::InputPaths(command.GetInputs()));
}

// Computes signatures for the selected files and shows them. The signature type is asked for after
// the selection and origin checks, so the user does not choose one for nothing. Files are not
// changed by the list's own code here, so no rows are dropped afterwards.
void KLT_SizeFilesDlg::HashSignatures()
{
    KLT_HashCommand command(m_configUser);
    if (!InitSelection(command.GetInputs(), "sign", 0, command.GetSeenInputs()))
        return;
    if (!CheckReportOrigin())
        return;
    KLT_HashDlg dialog(this);
    KLT_U32 type = 0;
    if (dialog.exec() != QDialog::Accepted || !dialog.GetSignatureType(&type))
        return;
    command.SetSignatureType(type);
    KLT_RunningOperation operation;
    KLT_HashManager manager(m_config, m_configUser, m_params);
    if (!manager.Init(&command) || !manager.StartProcess())
        return;
    RunProcess(&manager, "Hash Signatures");
    // The report is taken from the manager, which is declared earlier and so is still alive while
    // the results are on screen.
    KLT_HashResultsDlg results(this, m_config, m_configUser, m_params, manager.GetHashReport());
    if (results.UpdateDialog())
        results.exec();
}

// Needs neither a command nor a manager: the selection goes into a local list, without the record
// of seen facts that the other operations pass. That list outlives the dialog, which opens only if
// CompareFiles succeeds.
void KLT_SizeFilesDlg::CompareFiles()
{
    KLT_List<KLT_U32> files;
    if (!InitSelection(&files, "compare", 0))
        return;
    if (!CheckReportOrigin())
        return;
    KLT_FileCompareDlg dialog(this);
    if (dialog.CompareFiles(&files))
        dialog.exec();
}
