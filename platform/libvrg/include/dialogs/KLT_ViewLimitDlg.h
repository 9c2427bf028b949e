// Asks how many rows of a large directory a view shows: the item count, the current limit and
// the largest limit allowed; GetData hands back the chosen limit whatever the modal run gave.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

class QSpinBox;

class KLT_ViewLimitDlg : public QDialog
{
    Q_OBJECT
public:
    // items: what could be shown; max_limit: the largest limit offered; limit: the current one;
    // unit: the word for the items ("files").
    KLT_ViewLimitDlg(QWidget *parent, KLT_U32 items, KLT_U32 max_limit, KLT_U32 limit, const char *unit);
    // The limit chosen (the current one after Cancel); 1.
    int GetData(KLT_U32 *limit) const;
    QSpinBox *GetSpinBox() const { return m_spin; }

public slots:
    // Takes the chosen limit.
    void accept() override;

private:
    QSpinBox *m_spin;
    KLT_U32 m_limit;
};
