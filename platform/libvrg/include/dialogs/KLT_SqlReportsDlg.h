// The stored reports of one type in the SQL report database: title, date, time, host, files
// and space, newest first. After an accepted run m_chosenReport is the chosen report (owned by
// the dialog; a caller or test may point it elsewhere before accepting) and m_flag is 0 when
// it may be opened.
#pragma once

#include "KLT_SqlReportInfo.h"
#include "KLT_Types.h"

#include <QDialog>

class QPushButton;
class QTreeWidget;
class KLT_ConfigObj;
class KLT_SizeReporter;
class KLT_SqlManager;
class VRM_Config;
class VRM_ConfigUser;

class KLT_SqlReportsDlg : public QDialog
{
    Q_OBJECT
public:
    // manager: connected; reporter: the caller's reporter (not used by the list).
    KLT_SqlReportsDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                      KLT_SqlManager *manager, KLT_SizeReporter *reporter, KLT_U32 type);
    // Reads the list (off the GUI thread); 0 when the database could not be read.
    int FillDialog();
    QTreeWidget *GetView() const { return m_view; }
    KLT_SqlReportList *GetReports() { return &m_reports; }

    KLT_SqlReportInfo *m_chosenReport = nullptr;
    int m_flag = 0;

public slots:
    void accept() override;

private slots:
    void SelectionChanged();

private:
    void FillView();

    KLT_SqlManager *m_manager;
    KLT_U32 m_type;
    KLT_SqlReportList m_reports;
    KLT_SqlReportInfo m_chosen;
    QTreeWidget *m_view;
    QPushButton *m_open;
};
