// The result of a file classification: the module's groups, a group's sub-groups and classes,
// and a class's files, with counts, sizes and share bars; charts of a level, the report saved,
// and copy, move and delete of the selected groups, classes or files through the
// classification process manager. The report belongs to the caller and must outlive the dialog.
#pragma once

#include "KLT_ClsProc.h"
#include "KLT_FileListKeys.h"
#include "KLT_PixmapFactory.h"

#include <QDialog>
#include <QTreeView>

#include <string>
#include <vector>

class QLabel;
class QStandardItemModel;
class QToolButton;
class KLT_ClsReport;
class KLT_ClsResultsDlg;
class KLT_ConfigObj;
class KLT_StatusLabel;
class VRM_Config;
class VRM_ConfigUser;

class KLT_ClsResultsView : public QTreeView
{
    Q_OBJECT
public:
    KLT_ClsResultsView(QWidget *parent, KLT_ClsResultsDlg *dialog) : QTreeView(parent), m_dialog(dialog) {}

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    // The keys of a list of files (KLT_FileListKey) on the dialog's operations.
    void keyPressEvent(QKeyEvent *event) override;
    void keyboardSearch(const QString &search) override;

private:
    KLT_ClsResultsDlg *m_dialog;
    KLT_NameSearch m_nameSearch;
};

class KLT_ClsResultsDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_ClsResultsDlg(QWidget *main_window, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                      KLT_ClsReport *report);
    ~KLT_ClsResultsDlg() override;
    int UpdateDialog();
    int ContextMenuEvent(QContextMenuEvent *event);

    int GroupClicked(const char *name);
    int ClassClicked(const char *name);
    int InitSelection(tagKLT_CLS_SELECT *select);
    // The selection's files, and what the classification saw of each to seen where given.
    int InitSelection(KLT_List<KLT_U32> *paths, KLT_SeenInputs *seen = nullptr);
    // The path a compressed save writes to: ".zip" appended unless it ends in it (any case);
    // formats 3 and 4 never compress (*compress is cleared).
    static QString ZipRulePath(const QString &path, KLT_U32 format, int *compress);

    KLT_ClsResultsView *GetView() const { return m_view; }
    KLT_StatusLabel *GetTitleLabel() const { return m_title; }
    QLabel *GetTotalsLabel() const { return m_totals; }
    QToolButton *GetUpButton() const { return m_up; }
    KLT_ClsResultsGroup *GetCurrentGroup() const { return m_group; }
    KLT_ClsResultsClass *GetCurrentClass() const { return m_class; }
    int GetViewMode() const { return m_mode; }
    // The paths of the files that the moves and deletes run from the dialog took as inputs,
    // whichever way they ended: the analysis behind the dialog reads them again.
    const std::vector<std::string> &GetRemovedInputs() const { return m_removedInputs; }

public slots:
    void ItemClicked(const QModelIndex &index);
    void GoUp();
    void OpenGroup();
    void OpenClass();
    void OpenFile();
    void OpenFileWith();
    void OpenFileLocation();
    void FileProperties();
    void ZipPreview();
    void CopyFiles() { DoCopy("Copy", 2, 0); }
    void MoveFiles() { DoCopy("Move", 3, 1); }
    void DeleteFiles();
    // The delete of the selection: delete kind 0 to the trash, 1 permanently, preselected.
    void DeleteSelection(KLT_U32 kind);
    void ExportReport();
    void ViewCharts();

protected:
    void resizeEvent(QResizeEvent *event) override;
    int UpdateClsView(int mode);
    int UpdateGroupList();
    int UpdateFileList();
    int UpdateStatus();
    int DoCopy(const char *verb, KLT_U32 mode, int move);
    int DoClsProc(KLT_ClsCommand *command, tagKLT_CLS_SELECT *select, const char *verb);
    // The options steps (the GUI platform's copy and delete dialogs); 1 to go on.
    virtual int ConfirmCopy(KLT_CopyCommand *command, const char *verb, KLT_U32 files);
    virtual int ConfirmDelete(KLT_DelCommand *command, KLT_U32 files);
    // Runs a started process behind the process dialog.
    virtual int RunProcess(VRM_ProcManager *process, const char *verb);

private:
    bool CurrentSelected(int *type, QModelIndex *index) const;
    QByteArray CurrentFilePath() const; // raw bytes; empty without a current file
    QList<QModelIndex> SelectedRows() const;
    int CheckOrigin();

    QWidget *m_mainWindow;
    VRM_Config *m_config;
    VRM_ConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_ClsReport *m_report;
    KLT_PixmapFactory m_pixmaps;
    KLT_StatusLabel *m_title;
    QLabel *m_totals;
    KLT_ClsResultsView *m_view;
    QStandardItemModel *m_groupModel;
    QToolButton *m_charts, *m_save, *m_copy, *m_move, *m_delete, *m_up, *m_close;
    KLT_ClsResultsModule *m_module = nullptr;
    KLT_ClsResultsGroup *m_group = nullptr;
    KLT_ClsResultsClass *m_class = nullptr;
    int m_mode = 0;
    int m_askOrigin = 1;
    std::vector<std::string> m_removedInputs;
};
