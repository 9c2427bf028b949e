// Options of the consolidated report: the category modes (one section each, in list order),
// the number of category rows a section keeps and the document's title.
#pragma once

#include "KLT_List.h"
#include "KLT_Types.h"

#include <QDialog>

class QLineEdit;
class QSpinBox;
class QTreeWidget;

class KLT_ConsReportDlg : public QDialog
{
    Q_OBJECT
public:
    explicit KLT_ConsReportDlg(QWidget *parent);
    // Shows the modes of the list (item values), checked, the value-list size and the title; 1.
    int FillDialog(KLT_List<KLT_U32> *modes, KLT_U32 list_size, const char *title);
    // Leaves the checked modes in the list (in order) and gives the size and the title (at most
    // title_size bytes with the terminator, cut on a character boundary); 0 when no mode is
    // checked or the title is empty.
    int GetReportData(KLT_List<KLT_U32> *modes, KLT_U32 *list_size, char *title, KLT_U32 title_size) const;
    QTreeWidget *GetModes() const { return m_modes; }
    QSpinBox *GetListSize() const { return m_size; }
    QLineEdit *GetTitle() const { return m_title; }

private:
    QTreeWidget *m_modes;
    QSpinBox *m_size;
    QLineEdit *m_title;
};
