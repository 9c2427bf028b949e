// The largest directories of a report (or one of its subtrees), of stored reports or of a
// server's reports, with owner, file count, disk space and a share bar per row.
//
// Calling order: construct, one Init, exec().
#pragma once

#include "KLT_SizeDirList.h"
#include "KLT_SizeTopDlg.h"

class KLT_SizeDirsDlg : public KLT_SizeTopDlg
{
    Q_OBJECT
public:
    KLT_SizeDirsDlg(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params);
    ~KLT_SizeDirsDlg() override;
    int Init(KLT_SizeReport *report, KLT_SizeTree *tree);
    int Init(KLT_ReportSource *server, KLT_List<KLT_SizeReportInfo *> *reports);
    int Init(KLT_SizeReportManager *manager, KLT_List<KLT_SizeReportInfo *> *reports);

    KLT_SizeDirList *GetDirList() { return &m_list; }
    QString BuildClipboardText() const override;
    void ContextEvent(QContextMenuEvent *event) override;

public slots:
    void OpenInExplorer();
    void ViewProperties();

protected:
    KLT_SizeTopList *GetList() override { return &m_list; }
    int StartPass(KLT_U32 max_count) override;
    int ClearList() override { return m_list.ClearAll(); }
    KLT_U32 GetCount() const override { return m_list.GetDirCount(); }
    QString FinishedText(KLT_U32 n) const override;
    void FillRows() override;
    int SaveList(KLT_U32 format, const char *path) override { return m_list.SaveReport(format, path); }
    void FillExport(KLT_SqlTableExport *exporter) const override;

private:
    QString SelectedDirectory();
    KLT_SizeDirList m_list;
};
