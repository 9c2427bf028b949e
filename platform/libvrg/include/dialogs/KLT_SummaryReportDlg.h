// Options of the summary report over several stored reports: which category charts each
// report gets (the summary chart flags: bit pairs, disk space then file count) and the number
// of days of the created, modified and accessed charts.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QSpinBox;

class KLT_SummaryReportDlg : public QDialog
{
    Q_OBJECT
public:
    explicit KLT_SummaryReportDlg(QWidget *parent);
    // Shows the chart flags (days keep their last value, 30 at first); 1.
    int UpdateDialog(KLT_U32 chart_flags);
    // The chosen flags and days; 1.
    int GetReportData(KLT_U32 *chart_flags, KLT_U32 *days) const;
    QSpinBox *GetDays() const { return m_days; }
    // The check box of a chart flag; null for a bit that is not a chart.
    QCheckBox *GetBox(KLT_U32 flag) const;

private:
    std::vector<std::pair<KLT_U32, QCheckBox *>> m_boxes;
    QSpinBox *m_days;
};
