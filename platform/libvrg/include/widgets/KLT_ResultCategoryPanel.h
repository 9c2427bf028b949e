// The category view of the search and compression-preview results dialogs: a mode combo box,
// the categories of that mode (name, files, space and, for a preview, compressed space) and a
// status line. Selecting categories asks the dialog to show only their files.
#pragma once

#include "KLT_Types.h"

#include <QStringList>
#include <QWidget>

class KLT_SearchRuleList;
class KLT_SearchRuleSet;
class QComboBox;
class QLabel;
class QTreeWidget;
class VRM_ConfigUser;
template <class T> class KLT_List;

struct tagKLT_RESULT_CATEGORY_ROW
{
    QString name;
    KLT_U32 files = 0;
    KLT_U64 space = 0;
    KLT_U64 compressed = 0;
};

class KLT_ResultsClassifier;

class KLT_ResultCategoryPanel : public QWidget
{
    Q_OBJECT
public:
    // describe: the caption of a mode as the dialog's classifier names it; custom: offer the
    // custom categories (mode 113); compressed: show the compressed-space column.
    KLT_ResultCategoryPanel(QWidget *parent, const char *(*describe)(KLT_U32), bool custom, bool compressed);

    KLT_U32 GetMode() const;
    // Selects the mode in the combo box; 0 when it does not offer it.
    int SetMode(KLT_U32 mode);
    // Replaces the rows (the column caption names the mode).
    void SetCategories(KLT_U32 mode, const QList<tagKLT_RESULT_CATEGORY_ROW> &rows, KLT_U64 total_space);
    void ClearCategories();
    void SetStatus(const QString &text);

    // Follows a classifier's pass: BeginPass after starting it (started: the start worked),
    // PassCompleted on each poll, which shows the pass's state and answers 1 once for each
    // completed pass whose categories are not shown yet.
    void BeginPass(int started);
    int PassCompleted(KLT_ResultsClassifier *classifier);

    // Puts the panel beside the dialog's list view, in the list's place in the dialog's layout.
    void PlaceBeside(QWidget *view, int panel_width, int view_width);
    // Fills a display's filter with the files of the named categories of the mode: owner names
    // in the user mode, else a rule per category; names that no rule selects are logged.
    static void BuildFilter(KLT_U32 mode, const QStringList &names, KLT_SearchRuleList *rules, KLT_List<KLT_U32> *users,
                            VRM_ConfigUser *config_user, const KLT_SearchRuleSet *custom);

    QComboBox *GetModeCombo() const { return m_modes; }
    QTreeWidget *GetCategoryView() const { return m_view; }
    QLabel *GetStatusLabel() const { return m_status; }

signals:
    void ModeChanged(KLT_U32 mode);
    // The names of the selected categories (empty: none selected).
    void SelectionChanged(const QStringList &names);

private:
    void FitWidth();

    const char *(*m_describe)(KLT_U32);
    bool m_compressed;
    QComboBox *m_modes;
    QTreeWidget *m_view;
    QLabel *m_status;
    bool m_filling = false;
    KLT_U32 m_shownUpdate = 0;
    KLT_U32 m_classifierStatus = 10;
};
