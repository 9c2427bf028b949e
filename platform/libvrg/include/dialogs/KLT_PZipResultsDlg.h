// The outcome of a compression preview: totals and the files with their estimated sizes, beside
// their categories in a chosen mode with the compressed space of each. A display thread fills
// the file list and a classifier thread the categories; selecting categories shows only their
// files. Both are polled on a 100 ms timer.
#pragma once

#include "KLT_ResultsTable.h"
#include "KLT_Types.h"

#include <memory>

class KLT_ConfigObj;
class KLT_PZipClassifier;
class KLT_PZipDisplay;
class KLT_PZipReport;
class KLT_ResultCategoryPanel;
class KLT_SearchRuleSet;
class QTimer;
class VRM_Config;
class VRM_ConfigUser;

class KLT_PZipResultsDlg : public KLT_ResultsTableDlg
{
    Q_OBJECT
public:
    KLT_PZipResultsDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                       KLT_PZipReport *report, KLT_SearchRuleSet *custom);
    ~KLT_PZipResultsDlg() override;
    // 0 when the report holds no file. Lists the files before it returns; the categories follow
    // on the timer.
    int UpdateDialog();

    KLT_ResultCategoryPanel *GetCategoryPanel() const { return m_panel; }
    KLT_PZipDisplay *GetDisplay() const { return m_display.get(); }
    KLT_PZipClassifier *GetClassifier() const { return m_classifier.get(); }

private:
    void StartCategories(KLT_U32 mode);
    void ShowCategories(const QStringList &names);
    int StartRows();
    void TakeRows();
    void Poll();
    void UpdateSummary();

    VRM_ConfigUser *m_configUser;
    KLT_PZipReport *m_report;
    KLT_SearchRuleSet *m_custom;
    std::unique_ptr<KLT_PZipDisplay> m_display;
    std::unique_ptr<KLT_PZipClassifier> m_classifier;
    KLT_ResultCategoryPanel *m_panel;
    QTimer *m_timer;
};
