// The files a search over the analysis results found: path, size and owner.
#pragma once

#include "KLT_ResultsTable.h"

class KLT_ConfigObj;
class KLT_SearchReport;
class KLT_SearchRuleSet;
class VRM_Config;
class VRM_ConfigUser;
class VRM_MainWindow;

class KLT_SearchResultsDlg : public KLT_ResultsTableDlg
{
    Q_OBJECT
public:
    KLT_SearchResultsDlg(QWidget *parent, VRM_MainWindow *window, VRM_Config *config, VRM_ConfigUser *config_user,
                         KLT_ConfigObj *params, KLT_SearchReport *report, KLT_SearchRuleSet *custom);
    // 0 when the report holds no result.
    int UpdateDialog();

private:
    KLT_SearchReport *m_report;
};
