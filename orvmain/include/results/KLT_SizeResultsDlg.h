// The size results window: one report's size tree, directory by directory, with a toolbar of
// operations, the categories of the current directory (classified on the window's classifier
// thread, polled every 100 ms) and their use as a file filter, clipboard copies, saving and
// exports, charts and slides, and file operations on the selected rows.
//
// Opening one (the report browser, the main window):
//
//   KLT_SizeResultsDlg::Open(parent, mainWindow, config, userConfig, params, report, 1);
//
// Rows point at the tree's own entries: names are raw bytes and are never looked up by text.
// Before the tree is changed (a removal after a move or delete) the classifier is stopped and
// joined. The report must outlive the window unless the delete-report flag is set.
#pragma once

#include "KLT_PixmapFactory.h"
#include "KLT_SearchRule.h"
#include "KLT_SizeClassifier.h"
#include "KLT_Types.h"

#include <QBoxLayout>
#include <QDialog>

#include <string>
#include <vector>

class KLT_SeenInputs;
class QAction;
class QComboBox;
class QFrame;
class QContextMenuEvent;
class QKeyEvent;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QToolButton;
class KLT_WrapRowLayout;
class KLT_ConfigObj;
class KLT_SizeClsView;
class KLT_SizeConfigUser;
class KLT_SizeReport;
class KLT_SizeTree;
class KLT_SizeView;
class KLT_StatusLabel;
class VRM_Config;
class VRM_ConfigUser;
class VRM_MainWindow;
struct tagKLT_SIZE_LIST_ITEM;
struct tagKLT_CLS_CATEGORY;

class KLT_SizeResultsDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_SizeResultsDlg(QWidget *parent, VRM_MainWindow *main_window, VRM_Config *config, KLT_SizeConfigUser *config_user,
                       KLT_ConfigObj *params, KLT_SizeReport *report, KLT_SearchRuleSet *rules);
    ~KLT_SizeResultsDlg() override;

    // Makes, fills and shows an independent window (deleted when closed); with delete_report the
    // window owns the report. Null (and the report deleted when owned) when it cannot open.
    // rules: the user's custom categories (null: those of the user configuration).
    static KLT_SizeResultsDlg *Open(QWidget *parent, VRM_MainWindow *main_window, VRM_Config *config,
                                    KLT_SizeConfigUser *config_user, KLT_ConfigObj *params, KLT_SizeReport *report,
                                    int delete_report, KLT_SearchRuleSet *rules = nullptr);

    // Opens the report at its first level with more than one entry; 1 on success.
    int UpdateDialog();
    void SetDeleteReport(int on) { m_deleteReport = on; }

    // ---- state, for tests and the tour ------------------------------------------------------
    KLT_SizeReport *GetReport() const { return m_report; }
    KLT_SizeTree *GetCurrentNode() const { return m_currentNode; }
    tagKLT_SIZE_LIST_ITEM *GetCurrentItem() const { return m_currentItem; }
    KLT_SizeView *GetSizeView() const { return m_sizeView; }
    KLT_SizeClsView *GetClsView() const { return m_clsView; }
    QComboBox *GetClsCombo() const { return m_clsCombo; }
    KLT_StatusLabel *GetClsStatus() const { return m_clsStatus; }
    QProgressBar *GetClsProgress() const { return m_clsProgress; }
    QToolButton *GetClearButton() const { return m_clearButton; }
    QToolButton *GetToolButton(const char *text) const;
    QLabel *GetStatusLabel() const { return m_statusLabel; }
    QLabel *GetStatusText() const { return m_statusText; }
    KLT_SizeClassifier *GetClassifier() { return &m_classifier; }
    KLT_SearchRuleList *GetFilterRules() { return &m_filterRules; }
    int IsFilterActive() const { return m_filterActive; }
    int GetFilterLevel() const { return m_filterLevel; }
    int IsAskBeforeOperations() const { return m_askBeforeOps; }
    int GetTimerId() const { return m_timerId; }
    // Runs one 100 ms tick now (tests).
    void TickNow();

    // ---- called by the views ----------------------------------------------------------------
    int ContextMenuEvent(QContextMenuEvent *event);
    int ContextMenuEventCls(QContextMenuEvent *event);
    int KeyPressEventCls(QKeyEvent *event);

public slots:
    // Categories and filters.
    void ClsModeChanged(int);
    void ClsClearFilters();
    void ClsSetFilters();
    void ClsEditFilters();
    void ClsItemClicked(const QModelIndex &index);
    // Category exports, charts and slides.
    void ClsExportCategoriesPdf();
    void ClsExportCategoriesCsv();
    void ClsExportCategoriesText();
    void ClsExportCategoriesHtml();
    void ClsExportCategoriesXml();
    void ClsExportCategoriesExcel();
    void ClsCopyToClipboard();
    void ClsExportToDatabase();
    // Size view, navigation, opening.
    void ItemClicked(const QModelIndex &index);
    void TopFilesMenuTriggered(QAction *action);
    void ChartsMenuTriggered(QAction *action);
    void GoUp();
    void DirProperties();
    void OpenDirectory();
    void OpenDirLocation();
    void OpenFile();
    void OpenFileWith();
    void OpenFileLocation();
    void FileProperties();
    // Selection, clipboard, saving, exports.
    void ExportToDatabase();
    void CopyFileNamesToClipboard();
    void CopyDetailsToClipboard();
    void ViewSlides();
    // File operations.
    void ClassifyFiles();
    void HashSignatures();
    void CompareFiles();
    void SearchFiles();
    void CopyFiles();
    void MoveFiles();
    void ZipPreview();
    void CopyFilesGZip();
    void MoveFilesGZip();
    void DeleteFiles();
    void BatchExportReports();
    void SaveReport();
    void ViewReportInfo();
    void PreviewActions();

public:
    // ---- frame, navigation, status ------------------------------------------------------------
    QToolButton *AddToolBarButton(const char *text, const char *icon, KLT_U32 min_width);
    int AddToolBarSeparator();
    int CreateSizeView();
    int UpdateSizeView(int reclassify, int main_window_parent);
    int UpdateStatusString();
    int OpenDirectory(const char *name);
    int CheckReportValid();
    int FileProperties(const char *path);
    // Opens the current file row with its application; ask_program: ask first when opening
    // would run it.
    int OpenItemFile(int ask_program);

    // ---- categories ---------------------------------------------------------------------------
    int CreateClsPanel();
    int CreateClsView();
    int ClsUpdateProgress();
    int ClsUpdateCompleted();
    int ClsUpdateView();
    int ResetCls();
    int ClassifySizeTree(KLT_SizeTree *node);
    int LoadUserNames();
    // Builds the rules of the selected categories of the mode into the filter rules (and one
    // rule list per category into set when given); 0 when a name does not parse.
    int ClsBuildFilter(KLT_U32 mode, KLT_SearchRuleSet *set);
    int ClsFilterSelectCategories();
    int ClsFilterUnselectCategories();
    int ClsBuildCompositeRules(KLT_SearchRuleList *target, KLT_SearchRuleList *rules);
    // The selected category rows in view order.
    std::vector<tagKLT_CLS_CATEGORY *> SelectedCategories() const;

    // ---- selection, clipboard, exports ----------------------------------------------------------
    // A selected row of the size view: its entry, directory flag and full path (raw bytes).
    struct SelectedRow
    {
        tagKLT_SIZE_LIST_ITEM *item;
        std::string path;
    };
    // The selected rows in view order; 0 (logged "Cannot access item - %s") when an entry's
    // name cannot be joined (holds "/" below the top level, "." or "..", or too long).
    int GetSelectedRows(std::vector<SelectedRow> *rows, const char *log_prefix = "");
    // The full path of an entry of the current node; 0 (logged) when it cannot be made.
    int BuildItemPath(const tagKLT_SIZE_LIST_ITEM *item, std::string *path, const char *log_prefix = "");
    int InitSelection(KLT_List<KLT_U32> *dirs, KLT_List<KLT_U32> *files);
    // seen (when given): what the report shows of each entry, for the engines to compare.
    int InitSelection(KLT_List<KLT_U32> *list, int allow_current, KLT_SeenInputs *seen = nullptr);
    int InitSelection(KLT_List<KLT_SizeTree *> *trees);
    // The clipboard texts (C locale); empty when nothing is selected.
    std::string BuildNamesText();
    std::string BuildDetailsText();
    std::string BuildCategoriesText();
    void SetClipboardText(const std::string &text, const char *done_message);
    // Copies the text build makes of the selected rows; no_selection when no row is selected.
    void CopySelectionToClipboard(std::string (KLT_SizeResultsDlg::*build)(), const char *no_selection,
                                  const char *done_message);
    int DoSaveReport(const char *path, KLT_U32 format, KLT_U32 mode, KLT_U32 levels, KLT_U32 per_level, int compress);
    int DoSaveToDatabase(KLT_U32 levels, KLT_U32 per_level);
    int ViewTopDirs();
    int ViewTopFiles(KLT_SearchRuleList *rules, KLT_U32 preset);
    int ExportFileCategories(KLT_U32 format);
    // Proposed export path "<documents>/<family> File Categories <date time>.<ext>".
    std::string ProposeCategoriesPath(const char *ext) const;
    int InitChartsMenu(QMenu *menu);
    int AddChartsAction(QMenu *menu, const char *icon, const char *text, KLT_U32 mode);

    // ---- file operations ----------------------------------------------------------------------
    int DoCopy(int move, int compressed);
    // The delete with its question's choice made: delete kind 0 to the trash, 1 permanently.
    void DeleteSelection(KLT_U32 kind);
    int DoCompress(int move);
    // Takes the selected rows out of the size tree and recounts the current node's ancestors,
    // their entries and the report (directory and filter counters too). Only rows whose entry
    // the operation handled completely are removed: with a filter only matching files, never a
    // directory that kept files; with check_disk only entries gone from the disk. Stops and
    // joins the classifier first.
    int RemoveSelectedItems(int filtered_only, int check_disk);
    // After a move or a delete run from the window or its dialogs on these paths (the inputs),
    // however it ended: what is gone from the disk there leaves the tree (the current directory,
    // when it went, gives way to the deepest one left above it), and the view shows what is
    // left; the main window does the same with its analysis.
    void RereadAfterOperation(const std::vector<std::string> &paths);

protected:
    void timerEvent(QTimerEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The entry of the current row when it is selected and of the kind (1000 dir, 1001 file,
    // 0 any); null otherwise.
    tagKLT_SIZE_LIST_ITEM *CurrentRowItem(int kind) const;
    // The current node's path (raw bytes); "" at the root.
    std::string NodePath() const;
    void SetClsLabel(int bold, KLT_U32 status, const char *text);

    int m_timerId = 0;
    VRM_MainWindow *m_mainWindow;
    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_SearchRuleSet *m_ruleSet;
    KLT_SizeReport *m_report;
    int m_deleteReport = 0;
    int m_reportIsHere = 0;
    int m_askBeforeOps = 1;
    KLT_U32 m_sortingMode = 0;
    std::string m_title;
    KLT_SizeTree *m_currentNode = nullptr;
    tagKLT_SIZE_LIST_ITEM *m_currentItem = nullptr;

    QToolButton *m_classifyButton = nullptr;
    QToolButton *m_searchButton = nullptr;
    QToolButton *m_actionsButton = nullptr;
    QToolButton *m_copyButton = nullptr;
    QToolButton *m_moveButton = nullptr;
    QToolButton *m_deleteButton = nullptr;
    QToolButton *m_upButton = nullptr;
    QToolButton *m_saveButton = nullptr;
    QToolButton *m_slidesButton = nullptr;
    QToolButton *m_exportButton = nullptr;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_statusLabel = nullptr;
    QLabel *m_statusText = nullptr;
    QSplitter *m_splitter = nullptr;
    KLT_SizeView *m_sizeView = nullptr;

    QFrame *m_clsPanel = nullptr;
    QComboBox *m_clsCombo = nullptr;
    KLT_StatusLabel *m_clsStatus = nullptr;
    QProgressBar *m_clsProgress = nullptr;
    QToolButton *m_clearButton = nullptr;
    KLT_SizeClsView *m_clsView = nullptr;

    KLT_SearchRuleList m_filterRules;
    int m_filterActive = 0;
    int m_filterLevel = -1;
    KLT_SizeClassifier m_classifier;
    KLT_PixmapFactory m_icons;
    KLT_PixmapFactory m_clsIcons;
    QBoxLayout *m_mainLayout = nullptr;
    KLT_WrapRowLayout *m_toolLayout = nullptr;
};
