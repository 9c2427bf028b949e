// A slide show of category charts: one page per chart of a chart list (pie or bar by the
// chart's category mode), with Previous and Next.
#pragma once

#include "KLT_ChartDlg.h"

class QPushButton;
class KLT_ChartList;

class KLT_SlidesView : public KLT_ChartDlg
{
    Q_OBJECT
public:
    KLT_SlidesView(QWidget *parent, VRM_Config *config, KLT_ChartList *charts, int flags);
    // Makes the pages; 0 when the list holds no chart.
    int Fill();
    int GetCurrentSlide() const;

public slots:
    void NextSlide();
    void PreviousSlide();

private:
    void UpdateButtons();
    KLT_ChartList *m_charts;
    QPushButton *m_previous;
    QPushButton *m_next;
};
