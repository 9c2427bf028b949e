// The largest files of a report (or one of its subtrees), of stored reports or of a server's
// reports, optionally only those that pass a preset's rules; report files, the clipboard, an
// SQL export and file operations on the selected files through the file-operation managers.
//
// Calling order: construct, one Init, exec().
#pragma once

#include "KLT_SizeFileList.h"
#include "KLT_SizeTopDlg.h"

#include <string>
#include <unordered_set>
#include <vector>

class KLT_CopyCommand;
class KLT_DelCommand;
class KLT_PixmapFactory;
class KLT_SeenInputs;
class VRM_ProcManager;

class KLT_SizeFilesDlg : public KLT_SizeTopDlg
{
    Q_OBJECT
public:
    // caption: the preset's description (null or empty: none).
    KLT_SizeFilesDlg(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params,
                     KLT_PixmapFactory *pixmaps, const char *caption);
    ~KLT_SizeFilesDlg() override;
    int Init(KLT_SizeReport *report, KLT_SizeTree *tree, int filtered_only, KLT_SearchRuleList *rules);
    int Init(KLT_ReportSource *server, KLT_List<KLT_SizeReportInfo *> *reports, KLT_SearchRuleList *rules);
    int Init(KLT_SizeReportManager *manager, KLT_List<KLT_SizeReportInfo *> *reports, KLT_SearchRuleList *rules);

    KLT_SizeFileList *GetFileList() { return &m_list; }
    QString BuildClipboardText() const override;
    void ContextEvent(QContextMenuEvent *event) override;
    // Delete and Shift+Delete: the delete with its question's choice made.
    bool ListKey(KLT_FileListKey key) override;
    // The delete of the selected files: delete kind 0 to the trash, 1 permanently, preselected.
    void DeleteSelection(KLT_U32 kind);
    QToolButton *GetCopyButton() const { return m_copy; }
    QToolButton *GetMoveButton() const { return m_move; }
    QToolButton *GetDeleteButton() const { return m_delete; }
    // The paths that the moves and deletes run from the dialog took as inputs, whichever way
    // they ended: the analysis behind the dialog reads them again.
    const std::vector<std::string> &GetRemovedInputs() const { return m_removedInputs; }
    // Appends the selected files' paths (value 1: a file), and what the list shows of each to
    // seen where given; 0 with the message when none.
    int InitSelection(KLT_List<KLT_U32> *list, const char *verb, int, KLT_SeenInputs *seen = nullptr);

public slots:
    void FileClicked(QTreeWidgetItem *, int);
    void OpenFileWith();
    void OpenFileLocation();
    void FileProperties();
    void CopyFiles() { DoCopyProcess(0, 0); }
    void MoveFiles() { DoCopyProcess(1, 0); }
    void CopyFilesGZip() { DoCopyProcess(0, 1); }
    void MoveFilesGZip() { DoCopyProcess(1, 1); }
    void HashSignatures();
    void CompareFiles();
    void DeleteFiles();

protected:
    KLT_SizeTopList *GetList() override { return &m_list; }
    int StartPass(KLT_U32 max_count) override;
    int ClearList() override { return m_list.ClearAll(); }
    KLT_U32 GetCount() const override { return m_list.GetFileCount(); }
    QString FinishedText(KLT_U32 n) const override;
    void FillRows() override;
    int SaveList(KLT_U32 format, const char *path) override { return m_list.SaveReport(format, path); }
    void FillExport(KLT_SqlTableExport *exporter) const override;
    void AddButtons(QHBoxLayout *row) override;
    void EnableExtra(bool on) override;

    int DoCopyProcess(int move, int compress);
    // After a move or a delete of these inputs, however it ended: the files gone from the disk
    // leave the list (its rows, counts, report files and exports), and the inputs join those the
    // analysis reads again.
    void DropGoneRows(const std::vector<std::string> &paths);
    // Of these listed files, those gone from the disk leave the list; the number gone.
    KLT_U32 RemoveGoneFiles(const std::vector<std::string> &paths);
    // A later pass over the same report lists the files gone again: those still gone leave.
    void PassEnded() override;
    // The options steps of the operations (the GUI platform's option dialogs); 1 to go on.
    virtual int ConfirmCopy(KLT_CopyCommand *command, const char *title);
    virtual int ConfirmDelete(KLT_DelCommand *command);
    // Runs a started manager behind the process dialog.
    virtual int RunProcess(VRM_ProcManager *manager, const char *title);

private:
    QString SelectedFile() const;
    KLT_SizeFileList m_list;
    KLT_PixmapFactory *m_pixmaps;
    KLT_SearchRuleList *m_rules = nullptr;
    int m_filteredOnly = 0;
    char m_caption[260] = {};
    QToolButton *m_copy = nullptr;
    QToolButton *m_move = nullptr;
    QToolButton *m_delete = nullptr;
    std::vector<std::string> m_removedInputs;
    std::unordered_set<std::string> m_goneFiles;
};
