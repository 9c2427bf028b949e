// The outcome of a compression preview: totals and the files with their estimated sizes.
#pragma once

#include "KLT_ResultsTable.h"

class KLT_ConfigObj;
class KLT_PZipReport;
class KLT_SearchRuleSet;
class VRM_Config;
class VRM_ConfigUser;

class KLT_PZipResultsDlg : public KLT_ResultsTableDlg
{
    Q_OBJECT
public:
    KLT_PZipResultsDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                       KLT_PZipReport *report, KLT_SearchRuleSet *custom);
    // 0 when the report holds no file.
    int UpdateDialog();

private:
    KLT_PZipReport *m_report;
};
