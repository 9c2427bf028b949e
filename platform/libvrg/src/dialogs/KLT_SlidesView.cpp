/*
 * Shows a list of charts as slides on a tab widget. Fill converts each chart into a KLT_ChartPage
 * in m_pages, calls FillDialog and goes to the first tab. From then on the current index of m_tabs
 * is what decides the slide: the two buttons and a click on a tab all change it, and its
 * currentChanged signal refreshes the buttons.
 */
#include "KLT_SlidesView.h"

#include "KLT_CategoryNames.h"
#include "KLT_ChartData.h"
#include "KLT_Images.h"
#include "KLT_ScreenText.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

KLT_SlidesView::KLT_SlidesView(QWidget *parent, VRM_Config *config, KLT_ChartList *charts, int flags)
    : KLT_ChartDlg(parent, config, flags), m_charts(charts)
{
    setWindowTitle("Analysis Slides");
    setWindowIcon(KLT_LoadIcon("slides_16px.png"));
    auto *row = new QHBoxLayout;
    m_previous = new QPushButton("Previous", this);
    m_next = new QPushButton("Next", this);
    row->addWidget(m_previous);
    row->addStretch(1);
    row->addWidget(m_next);
    // The cast relies on the base dialog having installed a QVBoxLayout; index 1 puts the buttons
    // after its first item.
    static_cast<QVBoxLayout *>(layout())->insertLayout(1, row);
    connect(m_previous, &QPushButton::clicked, this, &KLT_SlidesView::PreviousSlide);
    connect(m_next, &QPushButton::clicked, this, &KLT_SlidesView::NextSlide);
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] { UpdateButtons(); });
}

int KLT_SlidesView::Fill()
{
    m_pages.clear();
    if (!m_charts)
        return 0;
    for (auto *it = m_charts->GetHead(); it; it = it->next) {
        KLT_ChartData *chart = it->GetValue();
        if (!chart)
            continue;
        KLT_ChartPage page;
        page.title = QString::fromUtf8(chart->GetTitle()[0] ? chart->GetTitle() : chart->GetName());
        page.subtitle = QString::fromUtf8(chart->GetFooter());
        page.kind = chart->GetChartMode();
        page.bars = VRM_GetClsModeChartType(chart->GetClsMode()) == 1;
        page.axis = page.kind == 0 ? "Disk Space Usage" : "Number Of Files";
        // Class modes 130, 131 and 132 get labels 0, any other mode gets 1.
        page.labels = chart->GetClsMode() >= 130 && chart->GetClsMode() <= 132 ? 0 : 1;
        for (auto *v = chart->GetDisplayList()->GetHead(); v; v = v->next)
            if (tagKLT_CHART_VALUE *value = v->GetValue())
                page.slices.push_back({KLT_ScreenName(value->name), value->value});
        m_pages.push_back(std::move(page));
    }
    if (!FillDialog())
        return 0;
    m_tabs->setCurrentIndex(0);
    // Called directly because setCurrentIndex emits no currentChanged when tab 0 is already
    // current.
    UpdateButtons();
    setWindowTitle("Analysis Slides");
    return 1;
}

int KLT_SlidesView::GetCurrentSlide() const
{
    return m_tabs->currentIndex();
}

void KLT_SlidesView::NextSlide()
{
    if (m_tabs->currentIndex() + 1 < m_tabs->count())
        m_tabs->setCurrentIndex(m_tabs->currentIndex() + 1);
}

void KLT_SlidesView::PreviousSlide()
{
    if (m_tabs->currentIndex() > 0)
        m_tabs->setCurrentIndex(m_tabs->currentIndex() - 1);
}

void KLT_SlidesView::UpdateButtons()
{
    // With no tabs currentIndex() is -1, so both tests fail (-1 > 0 and 0 < 0) and both buttons
    // are disabled.
    m_previous->setEnabled(m_tabs->currentIndex() > 0);
    m_next->setEnabled(m_tabs->currentIndex() + 1 < m_tabs->count());
}
