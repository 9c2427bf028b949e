// The status rows of a process (label with its icon, value) in a tree widget: built from a
// process manager's status rows, refreshed from its values, or shown from the status object
// stored with a report (one row per text field: the name as label, the text as value). The
// values are never cut; the least width the list asks for shows labels and values whole, and
// where the view is narrower still, the labels are elided.
#pragma once

#include "KLT_Types.h"

#include <QTreeWidget>

class KLT_ConfigObj;
class VRM_ProcManager;

class KLT_StatusList : public QTreeWidget
{
    Q_OBJECT
public:
    // label_width: the least width of the label column where the view has room; flags bit 0:
    // icons on the rows; title: the label column's header text.
    KLT_StatusList(QWidget *parent, int label_width, int flags, const char *title);
    // One row per status row of the manager, with its current value; 1.
    int FillStatusList(VRM_ProcManager *manager);
    // The values of the rows from the manager (the rows are built first when their count
    // differs); 1.
    int UpdateStatusList(VRM_ProcManager *manager);
    // The values of a report's status object: rows whose label equals a field name take its
    // text; when the list is empty the rows are built from the object's fields, each with the
    // icon of the row of the same label of `icons` (the kind of manager that made the report),
    // a general one without; 1.
    int UpdateStatusList(KLT_ConfigObj *status, VRM_ProcManager *icons = nullptr);
    QSize minimumSizeHint() const override;

protected:
    bool viewportEvent(QEvent *event) override;

private:
    int ColumnNeed(int column);
    void FitColumns();

    int m_flags;
    int m_labelWidth = 100;
    // What the rows need, as the last fit measured them.
    int m_labelsNeed = 0;
    int m_valuesNeed = 0;
};
