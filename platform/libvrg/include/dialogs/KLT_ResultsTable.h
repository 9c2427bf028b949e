// A table of result rows under a few summary lines, with Close and an optional Save: the frame
// of the hash, compare, compression-preview and search results dialogs.
//
// One column table lays every list out alike: path columns share the width the other columns
// leave and are elided in the middle (the whole path is the cell's tool tip), so that files of
// one directory stay apart; numbers are right-aligned; numbers and other texts fit their
// contents.
#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

class QLabel;
class QPushButton;
class QTreeWidget;

enum class KLT_ColumnKind
{
    Text,
    Path,
    Number,
};

struct KLT_ResultColumn
{
    const char *title;
    KLT_ColumnKind kind;
};

class KLT_ResultsTableDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_ResultsTableDlg(QWidget *parent, const char *title, const char *icon, const QList<KLT_ResultColumn> &columns);
    QTreeWidget *GetView() const { return m_view; }
    QLabel *GetSummary() const { return m_summary; }
    QPushButton *GetSaveButton() const { return m_save; }

protected:
    // Appends rows, one text per column, set out as their columns' kinds ask.
    void AddRows(const QList<QStringList> &rows);

    QLabel *m_summary;
    QTreeWidget *m_view;
    QPushButton *m_save;

private:
    QList<KLT_ColumnKind> m_kinds;
};
