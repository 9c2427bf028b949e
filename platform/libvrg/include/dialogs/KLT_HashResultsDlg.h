// The signatures of a hash run: one row per file (path, size, signature), savable as a report.
#pragma once

#include "KLT_ResultsTable.h"

class KLT_ConfigObj;
class KLT_HashReport;
class VRM_Config;
class VRM_ConfigUser;

class KLT_HashResultsDlg : public KLT_ResultsTableDlg
{
    Q_OBJECT
public:
    KLT_HashResultsDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                       KLT_HashReport *report);
    // Fills the rows; 0 when the report holds no signature.
    int UpdateDialog();

private slots:
    void Save();

private:
    KLT_HashReport *m_report;
};
