// The files a search over the analysis results found: path, size and owner, beside their
// categories in a chosen mode. A display thread fills the file list (up to the report's maximum
// displayed results) and a classifier thread the categories; selecting categories shows only
// their files. Both are polled on a 100 ms timer.
#pragma once

#include "KLT_ResultsTable.h"
#include "KLT_Types.h"

#include <memory>

class KLT_ConfigObj;
class KLT_ResultCategoryPanel;
class KLT_SearchClassifier;
class KLT_SearchDisplay;
class KLT_SearchReport;
class KLT_SearchRuleSet;
class QTimer;
class VRM_Config;
class VRM_ConfigUser;
class VRM_MainWindow;

class KLT_SearchResultsDlg : public KLT_ResultsTableDlg
{
    Q_OBJECT
public:
    KLT_SearchResultsDlg(QWidget *parent, VRM_MainWindow *window, VRM_Config *config, VRM_ConfigUser *config_user,
                         KLT_ConfigObj *params, KLT_SearchReport *report, KLT_SearchRuleSet *custom);
    ~KLT_SearchResultsDlg() override;
    // 0 when the report holds no result. Lists the files before it returns; the categories
    // follow on the timer.
    int UpdateDialog();

    KLT_ResultCategoryPanel *GetCategoryPanel() const { return m_panel; }
    KLT_SearchDisplay *GetDisplay() const { return m_display.get(); }
    KLT_SearchClassifier *GetClassifier() const { return m_classifier.get(); }

private:
    void StartCategories(KLT_U32 mode);
    // Shows the files of the named categories of the current mode (none: every file).
    void ShowCategories(const QStringList &names);
    int StartRows();
    void TakeRows();
    void Poll();
    void UpdateSummary();

    VRM_ConfigUser *m_configUser;
    KLT_SearchReport *m_report;
    KLT_SearchRuleSet *m_custom;
    std::unique_ptr<KLT_SearchDisplay> m_display;
    std::unique_ptr<KLT_SearchClassifier> m_classifier;
    KLT_ResultCategoryPanel *m_panel;
    QTimer *m_timer;
};
