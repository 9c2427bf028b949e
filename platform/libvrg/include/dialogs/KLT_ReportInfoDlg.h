// The details of a report: every field of its results object (nested objects as branches),
// names and values shown as text.
#pragma once

#include <QDialog>

class QTreeWidget;
class KLT_ConfigObj;

class KLT_ReportInfoDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_ReportInfoDlg(QWidget *parent, const char *title, int flags);
    // 1; an empty object shows an empty list.
    int FillDialog(const KLT_ConfigObj *results);
    QTreeWidget *GetTree() const { return m_tree; }

private:
    QTreeWidget *m_tree;
};
