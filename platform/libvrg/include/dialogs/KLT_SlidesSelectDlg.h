// Picks the category modes of a slide show: one check box per mode of the list (all checked),
// and writes the checked ones back into the list.
#pragma once

#include "KLT_List.h"
#include "KLT_Types.h"

#include <QDialog>

class QListWidget;

class KLT_SlidesSelectDlg : public QDialog
{
    Q_OBJECT
public:
    explicit KLT_SlidesSelectDlg(QWidget *parent);
    // One row per item (value: the mode, name: its caption, else the mode's caption). 1.
    int FillDialog(KLT_List<KLT_U32> *modes, int flags);
    // Replaces the list with the checked modes in their order; 0 when none is checked.
    int GetReportData(KLT_List<KLT_U32> *modes) const;
    QListWidget *GetList() const { return m_list; }

private:
    QListWidget *m_list;
};
