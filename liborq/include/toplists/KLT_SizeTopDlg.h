// The frame of the top-lists dialogs (KLT_SizeDirsDlg, KLT_SizeFilesDlg): a status line, the
// list of kept entries with a drawn bar per row, a progress bar and the bottom row with the
// report-file menu, the maximum combo and "Close". A pass runs on the top list's own thread
// and is polled every 200 ms; the rows are made once the pass has ended. A pass over several
// reports that passed over some ends "Completed With Errors" and names them over the dialog.
#pragma once

#include "KLT_FileListKeys.h"
#include "KLT_List.h"
#include "KLT_Types.h"

#include <QDialog>
#include <QTreeWidget>

#include <string>

class QComboBox;
class QHBoxLayout;
class QMenu;
class QToolButton;
class KLT_ConfigObj;
class KLT_ProgressBar;
class KLT_ReportSource;
class KLT_SearchRuleList;
class KLT_SizeConfigUser;
class KLT_SizeReport;
class KLT_SizeReportInfo;
class KLT_SizeReportManager;
class KLT_SizeTopDlg;
class KLT_SizeTopList;
class KLT_SizeTree;
class KLT_SqlTableExport;
class KLT_StatusLabel;
class VRM_Config;

class KLT_SizeTopView : public QTreeWidget
{
    Q_OBJECT
public:
    KLT_SizeTopView(QWidget *parent, KLT_SizeTopDlg *dialog) : QTreeWidget(parent), m_dialog(dialog) {}

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    // A key of a list of files (KLT_FileListKey) goes to the dialog first.
    void keyPressEvent(QKeyEvent *event) override;
    void keyboardSearch(const QString &search) override;

private:
    KLT_SizeTopDlg *m_dialog;
    KLT_NameSearch m_nameSearch;
};

class KLT_SizeTopDlg : public QDialog
{
    Q_OBJECT
public:
    ~KLT_SizeTopDlg() override;

    KLT_StatusLabel *GetStatusLabel() const { return m_status; }
    KLT_SizeTopView *GetView() const { return m_view; }
    QComboBox *GetMaxCombo() const { return m_max; }
    QToolButton *GetExportButton() const { return m_export; }
    QToolButton *GetCloseButton() const { return m_close; }
    int GetTimerId() const { return m_timerId; }
    // The text the clipboard gets for the selected rows (empty without a selected current row).
    virtual QString BuildClipboardText() const = 0;
    // The report file of a format at a path (the save dialogs' last step); 1 when written.
    int WriteReportFile(KLT_U32 format, const QString &path);
    // The report-origin question before a local operation on paths of a report made on
    // another computer or day; 1 to go on.
    int CheckReportOrigin();
    virtual void ContextEvent(QContextMenuEvent *event) = 0;
    // A key of a list of files pressed in the list; true when the dialog took it.
    virtual bool ListKey(KLT_FileListKey) { return false; }

public slots:
    void MaxChanged(int);
    void SaveReportPdf() { SaveReportFile(6, "pdf"); }
    void SaveReportHtml() { SaveReportFile(0, "html"); }
    void SaveReportText() { SaveReportFile(1, "txt"); }
    void SaveReportCsv() { SaveReportFile(2, "csv"); }
    void SaveReportXls() { SaveReportFile(9, "xlsx"); }
    void ExportToDatabase();
    void CopyToClipboard();

protected:
    KLT_SizeTopDlg(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params,
                   const char *title, const char *noun);
    // Builds the frame; the view gets its columns from the derived class.
    void BuildFrame(const QStringList &columns, const QList<int> &widths, int bar_column, const char *max_icon,
                    const char *max_text);
    void timerEvent(QTimerEvent *event) override;
    int StartUpdate();
    int SaveReportFile(KLT_U32 format, const char *extension);
    QList<QTreeWidgetItem *> SelectedRows() const;
    bool HasSelectedCurrent() const;
    QString PathOf(QTreeWidgetItem *item) const;
    void SetControlsEnabled(bool on);
    // The status of a list that is there: its count, or that it is empty; and that the pass
    // completed with errors when it passed over reports that did not load.
    void ShowListStatus();
    // Once per pass: the reports it passed over, named in a box over the dialog.
    void TellSkippedReports();
    // The reports a pass over several reports goes through; 0 for one report.
    KLT_U32 GetListedReports() const;

    virtual KLT_SizeTopList *GetList() = 0;
    virtual int StartPass(KLT_U32 max_count) = 0;
    virtual int ClearList() = 0;
    virtual KLT_U32 GetCount() const = 0;
    virtual QString FinishedText(KLT_U32 n) const = 0;
    virtual void FillRows() = 0;
    // A pass has ended; its list is shown next.
    virtual void PassEnded() {}
    virtual int SaveList(KLT_U32 format, const char *path) = 0;
    // The export's columns and the selected rows' values.
    virtual void FillExport(KLT_SqlTableExport *exporter) const = 0;
    virtual void AddButtons(QHBoxLayout *) {}
    virtual void EnableExtra(bool) {}

    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_SizeTree *m_tree = nullptr;
    KLT_SizeReport *m_report = nullptr;
    KLT_SizeReportManager *m_manager = nullptr;
    KLT_ReportSource *m_server = nullptr;
    KLT_List<KLT_SizeReportInfo *> *m_reports = nullptr;
    KLT_StatusLabel *m_status = nullptr;
    KLT_SizeTopView *m_view = nullptr;
    KLT_ProgressBar *m_progress = nullptr;
    QToolButton *m_export = nullptr;
    QComboBox *m_max = nullptr;
    QToolButton *m_close = nullptr;
    int m_timerId = -1;
    int m_askOrigin = 1;
    bool m_skippedTold = false;
    std::string m_className;
    std::string m_noun;
};
