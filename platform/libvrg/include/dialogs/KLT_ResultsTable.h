// A table of result rows under a few summary lines, with Close and an optional Save: the frame
// of the hash, compression-preview and search results dialogs.
#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;
class QTreeWidget;

class KLT_ResultsTableDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_ResultsTableDlg(QWidget *parent, const char *title, const char *icon, const QStringList &columns);
    QTreeWidget *GetView() const { return m_view; }
    QLabel *GetSummary() const { return m_summary; }
    QPushButton *GetSaveButton() const { return m_save; }

protected:
    // The first `paths` columns share the width the others leave, eliding in the middle, with
    // the whole text as tool tip; the other columns fit their texts.
    void FitColumns(int paths);

    QLabel *m_summary;
    QTreeWidget *m_view;
    QPushButton *m_save;
};
