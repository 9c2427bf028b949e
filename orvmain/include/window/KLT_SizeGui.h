// The main window: runs disk-space analyses through the scan engine, shows the live and final
// results (results tree, categories, status area), and offers the reports, charts, exports,
// file operations, options and configuration transfer of the program.
//
// Threads. The window has none of its own: the scan engine's threads reach it only through
// the scan hand-off (event queue and categories lock); a 50 ms timer polls the engine in the
// GUI thread.
#pragma once

#include "KLT_ScanHandOff.h"
#include "KLT_SearchRule.h"
#include "KLT_SizeAnalyzer.h"
#include "KLT_SizeClassifier.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeDisplay.h"
#include "KLT_SizeManager.h"
#include "KLT_SizeReportManager.h"
#include "KLT_PixmapFactory.h"
#include "VRM_MainWindow.h"

#include <QModelIndex>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class KLT_SeenInputs;
class QAction;
class QContextMenuEvent;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QToolBar;
class QToolButton;
class KLT_SizeGuiView;
class KLT_SizeGuiClsView;
class KLT_SizeSideBar;
class KLT_StatusIcon;
class KLT_StatusLabelEx;

class KLT_SizeGui : public VRM_MainWindow
{
    Q_OBJECT
public:
    KLT_SizeGui();
    ~KLT_SizeGui() override;

    // ---- start-up and shut-down -----------------------------------------------------------
    int Run(QApplication *app, int argc, char **argv);
    int Init();
    int RunDefault(QApplication *app);
    int RunExecuteCommand(QApplication *app, const char *text);
    int RunShellCommand(QApplication *app, const char *path);
    int StartGui(QApplication *app);
    int LoadGuiOptions();
    int SaveWindowConfig();
    // The profile that "execute" names: an id when the text is all digits (tried first), else
    // the exact name. Null when none matches.
    KLT_SizeCommand *FindExecuteProfile(const char *text);
    // Only a file inside the product's update directory is removed; 1 when it was.
    int RemoveUpdatePackage(const char *path);
    // The update directory: $XDG_CACHE_HOME/orvandi/updates (or ~/.cache/...).
    static std::string GetUpdateDirectory();

    // ---- analysis --------------------------------------------------------------------------
    int ExecuteProfile(KLT_U32 id);
    int StartAnalysis(KLT_SizeCommand *profile);
    int StopAnalysis(int cancel, int ask);
    int StopIfRunning();
    // Starts storing the finished report on a worker; the results stay shown and usable while
    // it is written. 1 when the save started.
    int DoSaveReport(KLT_SizeCommand *profile, KLT_SizeReport *report);
    // 1 while the report of the last analysis is being stored.
    int IsSavingReport() const { return m_saveWorker ? 1 : 0; }
    // Before anything that changes or frees the shown report: waits for its save behind a
    // progress dialog. 1 when no save runs (any more); 0 when the user stopped waiting (the
    // save goes on).
    int WaitForReportSave();
    int UpdateInputIcons();
    int PlayNotificationSound(KLT_U32 sound_type) override;

    // ---- displays ------------------------------------------------------------------------
    int UpdateProgressStatus();
    int UpdateStatusTexts();
    int FillSizeView(int reclassify);

    // ---- categories ----------------------------------------------------------------------
    int ClsResetCategories();
    void ClsUpdateCategories(KLT_SizeTree *node);
    int ClsUpdateProgress();
    int ClsUpdateCompleted();
    int ClsFillView();

    // ---- frame, menus, keys --------------------------------------------------------------
    int CreateGui();
    int CreateMenus();
    int CreateToolBar();
    int CreateSizeView();
    int CreateClsPanel();
    int CreateClsView();
    int CreateStatusBar();
    // Applies layout 0, 1 or 2. The window keeps the size the user gave it, at least the
    // layout's minimum; layout 2 shrinks it to its compact size and leaving that layout gives
    // the earlier size back; the frame then fits the screen. 0 for any other id.
    int SetGuiLayout(KLT_U32 layout_id);
    int UpdateToolBarButtons();
    // In layout 1, the texts stand beside the icons while all of them fit the toolbar and go
    // under the icons in a narrower window, so that every button keeps its label and none goes
    // behind the overflow menu. 1.
    int FitToolBarTexts();
    int ResizeNameColumns();
    int ProcessKeyboardShortcut(QKeyEvent *event);
    int InitChartsMenu(QMenu *menu);
    QAction *AddMenuAction(QMenu *menu, const char *icon, const char *text, KLT_U32 id);

    // ---- reports, charts, top lists ------------------------------------------------------
    // Loads a stored report by id into the report (a worker and a progress dialog from
    // 100,000 files on). 1/0.
    int LoadReport(KLT_U32 report_id, KLT_U32 files, KLT_SizeReport *report);
    // Shows the scan engine's report as loaded: totals, first level with more than one item.
    int ShowLoadedReport();
    int ViewTopDirs();
    int ViewTopFiles(KLT_SearchRuleList *rules, KLT_U32 preset);
    int DoExportFile(const char *path, KLT_U32 format, KLT_U32 mode, KLT_U32 levels, KLT_U32 per_level, int compress);
    int DoExportDatabase(KLT_U32 levels, KLT_U32 per_level);

    // ---- network, navigator, wizard, tools -----------------------------------------------
    // Sets the wizard profile's report title and rules for the wizard entry; 0 when abandoned.
    int WizardSetupCommand(KLT_U32 id, KLT_SizeCommand *profile);
    // The disk volumes (type, root path) the wizard analyses.
    int GetWizardVolumes(std::vector<std::pair<KLT_U32, std::string>> *volumes);
    // Sets the sources of the network analysis's enumeration (tests feed a mount table).
    using NetEnumSetup = std::function<void(class KLT_NetEnumManager *)>;
    static NetEnumSetup &NetEnumSources();
    // Registers or removes the file-manager action as "Enable Windows Shell Extension" says.
    int SetShellExtension();
    // One line of text; 1 when accepted and not empty.
    int GetEntryText(QWidget *parent, const char *title, const char *label, const char *text, char *out, KLT_U32 size);

    // ---- categories panel: filters and exports (KLT_SizeGuiFilters.cpp, ...CatExport.cpp) --
    int LoadUserNames();
    int ClsFilterSelectCategories();
    int ClsFilterUnselectCategories();
    // The names of the selected category rows, in tree order.
    std::vector<std::string> ClsSelectedNames() const;
    // Runs the mode's builder over the selected categories into out (and set); the ten
    // builders of the mode groups do the same for their modes only.
    int ClsBuildFilter(KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
    int ClsBuildFilterExtension(KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
    int ClsBuildFilterPlugin(KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
    int ClsBuildFilterSize(KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
    int ClsBuildFilterUser(KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
    int ClsBuildFilterTime(KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
    int ClsBuildFilterDate(KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
    int ClsBuildFilterRules(KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
    int ClsBuildFilterAttributes(KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
    int ClsBuildFilterYear(KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
    int ClsBuildFilterHour(KLT_SearchRuleList *out, KLT_SearchRuleSet *set);
    int ClsBuildCompositeRules(KLT_SearchRuleList *out, KLT_SearchRuleList *rules);
    int ClsExportCategories(KLT_U32 format);
    int ShowClsViewMenu(QContextMenuEvent *event);
    int IsFilterActive() const { return m_filterActive; }
    KLT_U32 GetFilterLevel() const { return m_filterLevel; }
    KLT_SearchRuleList *GetFilterRules() { return &m_ruleList; }
    QToolButton *GetClearFilterButton() const { return m_clearFilter; }

    // ---- result items (KLT_SizeGuiItems.cpp) --------------------------------------------
    int CheckProcessIdle();
    int OpenDirectory(const char *name);
    int ShowSizeViewMenu(QContextMenuEvent *event);
    // The items of the selected rows in tree order; 0 (logged with the row's name) when a
    // row's item is no longer in the current directory.
    int SelectedItems(std::vector<tagKLT_SIZE_LIST_ITEM *> *items, const char *message);
    // The full path of an item of the current directory (raw bytes, "/" joins).
    std::string BuildItemPath(const tagKLT_SIZE_LIST_ITEM *item) const;
    tagKLT_SIZE_LIST_ITEM *GetCurrentItem() const { return m_currentItem; }

    // ---- file operations (KLT_SizeGuiFileOps.cpp) ----------------------------------------
    // seen (when given): what the analysis saw of each entry, for the engines to compare.
    int InitSelection(KLT_List<KLT_U32> *list, int whole_directory, KLT_SeenInputs *seen = nullptr);
    int InitSelection(KLT_List<KLT_U32> *dirs, KLT_List<KLT_U32> *files);
    int InitSelection(KLT_List<KLT_SizeTree *> *nodes);
    int CheckReportCurrent();
    int DoCopy(int move);
    int DoCompress(int move);
    // Takes the items that are gone from the disk out of the tree (all selected items when
    // check_disk is 0) and lowers the totals up to the root and in the report.
    int RemoveSelectedItems(int check_disk = 1);
    // After a move or a delete run from the window, its dialogs or a results window on these
    // paths (the inputs), however it ended: what is gone from the disk there leaves the tree (the current
    // directory, when it went, gives way to the deepest one left above it), and the view shows
    // what is left. Not while an analysis builds the tree.
    void RereadAfterOperation(const std::vector<std::string> &paths) override;
    // Takes those of the current directory's items that are gone from the disk out of the tree.
    void PruneGoneItems(const std::vector<tagKLT_SIZE_LIST_ITEM *> &items);

    // ---- state, for the side bar, the views and tests -------------------------------------
    KLT_SizeConfigUser *GetUserConfig() { return &m_configUser; }
    KLT_SizeReportManager *GetReportManager() { return &m_reportManager; }
    KLT_SizeManager *GetSizeManager() { return &m_sizeManager; }
    KLT_SizeClassifier *GetClassifier() { return &m_classifier; }
    KLT_ScanHandOff *GetHandOff() { return &m_handOff; }
    KLT_SizeSideBar *GetSideBar() const { return m_sideBar; }
    KLT_SizeGuiView *GetSizeView() const { return m_sizeView; }
    KLT_SizeGuiClsView *GetClsView() const { return m_clsView; }
    QToolBar *GetToolBar() const { return m_toolBar; }
    QComboBox *GetCategoryCombo() const { return m_clsCombo; }
    QFrame *GetClsPanel() const { return m_clsPanel; }
    QLabel *GetStatusText() const { return m_statusText; }
    QLabel *GetFilesLabel() const { return m_filesLabel; }
    QLabel *GetSpaceLabel() const { return m_spaceLabel; }
    QLabel *GetMessageLabel() const { return m_messageLabel; }
    KLT_StatusIcon *GetStatusIcon() const { return m_statusIcon; }
    KLT_StatusLabelEx *GetClsStatus() const { return m_clsStatus; }
    QProgressBar *GetClsProgress() const { return m_clsProgress; }
    QToolButton *GetErrorsButton() const { return m_errorsButton; }
    QAction *GetAnalyzeAction() const { return m_analyzeAction; }
    QAction *GetPauseAction() const { return m_pauseAction; }
    QAction *GetStopAction() const { return m_stopAction; }
    QToolButton *GetToolButton(const char *text) const;
    KLT_U32 GetLayoutId() const { return m_layoutId; }
    KLT_U32 GetSelectedProfileId() const { return m_selectedId; }
    void SetSelectedProfileId(KLT_U32 id) { m_selectedId = id; }
    KLT_U32 GetPendingProfileId() const { return m_pendingId; }
    KLT_SizeTree *GetCurrentNode() const { return m_currentNode; }
    int IsRunning() const { return m_running; }
    int IsPaused() const { return m_paused; }
    int IsInitialised() const { return m_initialised; }
    KLT_U32 GetTickCount() const { return m_ticks; }
    int GetTimerId() const { return m_timerId; }
    KLT_SizeDisplay *GetSizeDisplay() { return &m_sizeDisplay; }
    KLT_FilterDisplay *GetFilterDisplay() { return &m_filterDisplay; }
    // The profile being analysed (the engine's copy).
    KLT_SizeCommand *GetAnalysedProfile() { return m_sizeManager.GetSizeCommand(); }
    // Runs one 50 ms poll now (tests).
    void PollNow();
    // Test hooks: run on the thread of a finished analysis's report save before it writes, and
    // on the thread of a stored report's load (LoadReport) before it reads.
    static std::function<void()> s_reportSaveStarted;
    static std::function<void()> s_reportLoadStarted;

private slots:
    // Ends the analysis in the window once the engine has ended (its notice, and the poll).
    void OnAnalysisEnded();

public slots:
    // Start-up and close (4.101), analysis (4.102).
    void Exit();
    void AnalyzeDiskSpace();
    void DoProcess();
    void PauseProcess();
    void ContinueProcess();
    void StopProcess();
    void ViewProcessErrors();
    // Frame (4.104).
    void SwitchLayout();
    // Shows the user's keyboard shortcut of each menu entry's command beside it.
    void ShowMenuShortcuts();
    void ShowFirstStartDialog();
    // Categories panel (4.105).
    void ClsModeChanged(int);
    void ClsSetFilters();
    void ClsItemClicked(const QModelIndex &index);
    void ClsClearFilters();
    void ClsEditFilters();
    // Result items (4.106).
    void ItemClicked(const QModelIndex &index);
    void OpenDirLocation();
    void GoUp();
    void OpenFile();
    void OpenFileWith();
    void OpenFileLocation();
    void OpenDirectory();
    void ItemProperties();
    void CopyToClipboard();
    void ExportToDatabase();
    // File operations (4.107).
    void ClassifyFiles();
    void HashSignatures();
    void SearchFiles();
    void CopyFiles();
    void MoveFiles();
    void CopyFilesGZip();
    void MoveFilesGZip();
    void DeleteFiles();
    // The delete with its question's choice made: delete kind 0 to the trash, 1 permanently.
    void DeleteSelection(KLT_U32 kind);
    void ShowActions();
    void CompareFiles();
    void ZipPreview();
    // Categories exports (4.112).
    void ClsExportCategoriesHtml();
    void ClsExportCategoriesPdf();
    void ClsExportCategoriesExcel();
    void ClsExportCategoriesText();
    void ClsExportCategoriesCsv();
    void ClsExportCategoriesXml();
    void ClsCopyToClipboard();
    void ClsExportToDatabase();
    void BatchExportReports();
    // Reports, charts, top lists (4.108).
    void ChartsMenuTriggered(QAction *action);
    void TopFilesMenuTriggered(QAction *action);
    void ViewSlides();
    void ViewReports();
    void LoadResults();
    void OpenReportDatabase();
    void SaveReport();
    // Network, navigator, wizard (4.109).
    void AnalyzeNetwork();
    void OpenFileNavigator();
    void WizardActionTriggered(QAction *action);
    // Tools (4.110).
    void ExportConfiguration();
    void ImportConfiguration();
    void ConnectNetworkDrive();
    void ManageNetworkDrives();
    void NotificationSounds();
    void ManagePlugins();
    void AdvancedOptions();

protected:
    void timerEvent(QTimerEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Sizes the name columns again whenever a tree's width changes, also without the window
    // resizing (the side bar widened for its texts, hidden or shown).
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A later part of the window: logs that the command is not available yet.
    void NotAvailable(const char *slot);
    void SetRunningControls(int running, int paused);
    KLT_SizeCommand *FindProfile(KLT_U32 id);
    KLT_SizeCommand *FindDefaultProfile();
    // Reports: the ODBC connection with the messages of the SQL exports, the loss warning, and
    // the clearing of what the window shows before a report replaces it.
    int ConnectReportDatabase(class KLT_SqlManager *manager, const char *disabled_text);
    int ConfirmResultsLoss();
    static QString GetStartDirectory();
    void ClearShownResults();
    // The end of the report's save: its outcome logged, the final status shown, the side bar told.
    void FinishReportSave();
    // The side bar's profile, else "Default Profile"; made pending and run.
    KLT_SizeCommand *GetTargetProfile();
    void RunProfileNow(KLT_SizeCommand *profile);

    // Members in order of construction.
    KLT_SizeConfigUser m_configUser;
    KLT_SizeReportManager m_reportManager;
    KLT_SearchRuleList m_ruleList;
    KLT_PixmapFactory m_sizeIcons;
    KLT_PixmapFactory m_clsIcons;
    KLT_SizeManager m_sizeManager;
    KLT_SizeAnalyzer m_analyzer;
    KLT_SizeClassifier m_classifier;
    KLT_SizeDisplay m_sizeDisplay;
    KLT_FilterDisplay m_filterDisplay;
    KLT_ScanHandOff m_handOff; // the categories lock and the scan-event queue
    // The save of the finished analysis's report, while it runs (reads the report and the
    // store on its thread); the status text to show once it has ended.
    std::unique_ptr<class KLT_SizeReportWorker> m_saveWorker;
    QString m_statusAfterSave;
    int m_waitingForSave = 0;

    int m_timerId = -1;
    KLT_U32 m_ticks = 0;
    int m_descendPending = 1;
    int m_initialised = 0;
    int m_configReady = 0; // the user configuration was loaded or reset: it may be saved
    int m_cmdLineStart = 0;
    int m_running = 0;
    int m_paused = 0;
    int m_stopping = 0;
    KLT_U32 m_layoutId = 0;
    // The window's normal size when it last went into the compact layout 2 (invalid before).
    QSize m_fullSize;
    KLT_U32 m_catMode = 0;
    KLT_U32 m_selectedId = KLT_NO_ID;
    KLT_U32 m_pendingId = KLT_NO_ID;
    int m_filterActive = 0;
    KLT_U32 m_filterLevel = 0;
    int m_confirmOnClose = 1;
    KLT_SizeTree *m_currentNode = nullptr;
    tagKLT_SIZE_LIST_ITEM *m_currentItem = nullptr;

    // Widgets (owned through Qt parenthood).
    QToolBar *m_toolBar = nullptr;
    QAction *m_analyzeAction = nullptr;
    QAction *m_pauseAction = nullptr;
    QAction *m_stopAction = nullptr;
    QAction *m_analyzeTool = nullptr;
    QAction *m_pauseTool = nullptr;
    QAction *m_stopTool = nullptr;
    QAction *m_wizardTool = nullptr;
    QAction *m_upTool = nullptr;
    QSplitter *m_mainSplitter = nullptr;
    QSplitter *m_rightSplitter = nullptr;
    KLT_SizeSideBar *m_sideBar = nullptr;
    KLT_SizeGuiView *m_sizeView = nullptr;
    QFrame *m_clsPanel = nullptr;
    QComboBox *m_clsCombo = nullptr;
    KLT_StatusLabelEx *m_clsStatus = nullptr;
    QProgressBar *m_clsProgress = nullptr;
    QToolButton *m_clearFilter = nullptr;
    KLT_SizeGuiClsView *m_clsView = nullptr;
    KLT_StatusIcon *m_statusIcon = nullptr;
    QLabel *m_statusText = nullptr;
    QToolButton *m_errorsButton = nullptr;
    QLabel *m_filesLabel = nullptr;
    QLabel *m_spaceLabel = nullptr;
    QLabel *m_messageLabel = nullptr;
};

// Style sheets of the views and of the categories progress bar.
extern const char *const KLT_VIEW_STYLE;
extern const char *const KLT_PROGRESS_NORMAL_STYLE;
extern const char *const KLT_PROGRESS_BUSY_STYLE;
