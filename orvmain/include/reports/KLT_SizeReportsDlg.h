// The report browser "Disk Space Analysis Reports": the reports of the local report store
// (report files, reports mode 0, also with the database option on), newest first, narrowed by
// one catalogue field and a text operator, and the operations on the chosen reports: open,
// export, import, delete, summary and consolidated reports, charts, file search, top lists.
//
// The list is a view over a model of row snapshots (report id and column texts), filled in one
// pass under the index's lock; it keeps no pointer into the index. Every operation looks its
// rows' ids up again and hands the worker copies of the records (KLT_ReportWorkerRun); the
// dialog never changes the store itself.
#pragma once

#include "KLT_List.h"
#include "KLT_SkippedReport.h"
#include "KLT_Types.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QTreeView>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QContextMenuEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QVBoxLayout;
class VRM_Config;
class KLT_ConfigObj;
class KLT_ReportCopies;
class KLT_SearchRuleList;
class KLT_SizeConfigUser;
class KLT_SizeReportIndex;
class KLT_SizeReportManager;
class KLT_SizeReportsDlg;
class KLT_SizeReportWorker;
class KLT_ToolButton;
struct KLT_WorkerRunTexts;
enum class KLT_WorkerRefresh;
enum class KLT_WorkerRunResult;

// One row of the report list: the report id and the texts of columns 1-7.
struct KLT_SizeReportsRow
{
    KLT_U32 id;
    QString texts[7];
    // What tells the report the row shows from another one under its id.
    KLT_U64 absTime = 0;
    std::string title;
};

class KLT_SizeReportsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void SetRows(std::vector<KLT_SizeReportsRow> rows);
    const KLT_SizeReportsRow &GetRow(int row) const { return m_rows[static_cast<size_t>(row)]; }

private:
    std::vector<KLT_SizeReportsRow> m_rows;
};

class KLT_SizeReportsView : public QTreeView
{
public:
    explicit KLT_SizeReportsView(KLT_SizeReportsDlg *owner);
    ~KLT_SizeReportsView() override;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    // Enter opens the current report.
    void keyPressEvent(QKeyEvent *event) override;

private:
    KLT_SizeReportsDlg *m_owner;
};

class KLT_SizeReportsDlg : public QDialog
{
    Q_OBJECT
public:
    // mainWindow: the main window (also the Qt parent and the window handed to results
    // windows); the report index is the report manager's.
    KLT_SizeReportsDlg(QWidget *mainWindow, VRM_Config *config, KLT_SizeConfigUser *user, KLT_ConfigObj *params,
                       KLT_SizeReportManager *manager);
    ~KLT_SizeReportsDlg() override;

    // Fills the list; 1 whatever UpdateView gave.
    int Refresh();
    // Rebuilds the list from the index under the current filter; 0 when the index refused it.
    int UpdateView();

    int OpenReportDetached(int screen);
    int ExportReports(KLT_U32 format);
    int SaveSummaryReport(KLT_U32 format);
    int SaveConsReport(KLT_U32 format);
    int ViewDiskUsageChart(KLT_U32 mode);
    int ViewTopDirs();
    int ViewTopFiles(KLT_SearchRuleList *rules, KLT_U32 id);
    int ShowDetachedWindow(QWidget *window, int screen);
    void ContextMenuEvent(QContextMenuEvent *event);

    // For tests and the screenshot tour.
    QComboBox *GetModeCombo() const { return m_filterMode; }
    QComboBox *GetOperatorCombo() const { return m_filterOp; }
    QLineEdit *GetFilterText() const { return m_filterText; }
    KLT_SizeReportsView *GetView() const { return m_view; }
    KLT_SizeReportsModel *GetModel() const { return m_model; }
    QLabel *GetReportsLabel() const { return m_reportsLabel; }
    QLabel *GetDisplayedLabel() const { return m_displayedLabel; }
    KLT_ToolButton *GetButton(const QString &text) const;
    // The filter as the index gets it (at most 271 bytes, cut on a character boundary).
    const char *GetFilterBuffer() const { return m_filter; }
    // Copies of the chosen reports' records (the selected rows, or every row); 0 when one is
    // no longer stored.
    int CollectChosenReports(bool all, KLT_ReportCopies *out);
    // The detached results windows (item id: report id).
    KLT_List<QWidget *> *GetDetachedWindows() { return &m_detached; }
    // The context menu as built for a right click (the caller owns it).
    QMenu *BuildContextMenu();

public slots:
    void FilterModeChanged(int);
    void FilterOperatorChanged(int);
    void FilterReports();
    void SelectFilter();
    void ResetFilter();
    void ItemClicked(const QModelIndex &index);
    void OpenReport();
    void OpenReportDetached();
    void OpenReportDetached(QAction *action);
    void ExportReports(QAction *action);
    void ImportReports();
    void SaveSummaryReportPdf() { SaveSummaryReport(6); }
    void SaveSummaryReportHtml() { SaveSummaryReport(0); }
    void SaveSummaryReportExcel() { SaveSummaryReport(9); }
    void SaveSummaryReportText() { SaveSummaryReport(1); }
    void SaveSummaryReportJson() { SaveSummaryReport(14); }
    void SaveSummaryReportCsv() { SaveSummaryReport(2); }
    void SaveSummaryReportXml() { SaveSummaryReport(5); }
    void SaveConsReportPdf() { SaveConsReport(6); }
    void SaveConsReportHtml() { SaveConsReport(0); }
    void SaveConsReportExcel() { SaveConsReport(9); }
    void ViewChartExtensions() { ViewDiskUsageChart(100); }
    void ViewChartAttributes() { ViewDiskUsageChart(115); }
    void ViewChartFileSize() { ViewDiskUsageChart(102); }
    void ViewChartFileTypes() { ViewDiskUsageChart(101); }
    void ViewChartCreationYear() { ViewDiskUsageChart(117); }
    void ViewChartModificationYear() { ViewDiskUsageChart(118); }
    void ViewChartLastAccessYear() { ViewDiskUsageChart(119); }
    void ViewChartCreationWDay() { ViewDiskUsageChart(130); }
    void ViewChartModificationWDay() { ViewDiskUsageChart(131); }
    void ViewChartLastAccessWDay() { ViewDiskUsageChart(132); }
    void ViewChartCreationHour() { ViewDiskUsageChart(121); }
    void ViewChartModificationHour() { ViewDiskUsageChart(122); }
    void ViewChartLastAccessHour() { ViewDiskUsageChart(123); }
    void ViewChartUsers() { ViewDiskUsageChart(103); }
    void ViewChartGroups() { ViewDiskUsageChart(124); }
    void TopFilesMenuTriggered(QAction *action);
    void SearchFiles();
    void DeleteReports();
    void RefreshView();

private:
    void CreateReportView();
    void InitExportMenu(QMenu *menu);
    void InitChartsMenu(QMenu *menu);
    void InitTopFilesMenu(QMenu *menu);
    QAction *AddMenuAction(QMenu *menu, const char *icon, const char *text, KLT_U32 data);
    KLT_ToolButton *AddButton(const char *text, int width, const char *icon);
    // The current row when it exists and is selected; -1 otherwise.
    int SelectedCurrentRow() const;
    // Ids of the selected rows in list order, or of every row.
    std::vector<KLT_U32> ChosenIds(bool all) const;
    // 1 when the rows of the ids still show the reports the store holds under them (their time
    // and title). Otherwise another program deleted or replaced one meanwhile: the list is
    // filled again, the user is told, and 0.
    int RowsStillStored(const std::vector<KLT_U32> &ids);
    // Copies of the records of the ids (RowsStillStored first); logs `lookup_log` with the
    // failing id.
    int Collect(const std::vector<KLT_U32> &ids, KLT_ReportCopies *out, const char *lookup_log);
    // The reports an analysis passed over go to skipped (when given).
    KLT_WorkerRunResult RunWorker(const KLT_WorkerRunTexts &texts, const std::function<int(KLT_SizeReportWorker &)> &request,
                                  KLT_WorkerRefresh refresh, std::vector<KLT_SkippedReport> *skipped = nullptr);
    QString StartDirectory() const;

    QWidget *m_mainWindow;
    VRM_Config *m_config;
    KLT_SizeConfigUser *m_user;
    KLT_ConfigObj *m_params;
    KLT_SizeReportManager *m_manager;
    KLT_SizeReportIndex *m_index;
    QComboBox *m_filterMode = nullptr;
    QComboBox *m_filterOp = nullptr;
    QLineEdit *m_filterText = nullptr;
    KLT_ToolButton *m_selectFilter = nullptr;
    KLT_ToolButton *m_resetFilter = nullptr;
    KLT_SizeReportsView *m_view = nullptr;
    KLT_SizeReportsModel *m_model = nullptr;
    std::vector<KLT_ToolButton *> m_buttons;
    QLabel *m_reportsLabel = nullptr;
    QLabel *m_displayedLabel = nullptr;
    QVBoxLayout *m_layout = nullptr;
    KLT_List<QWidget *> m_detached;
    char m_filter[272] = {};
};
