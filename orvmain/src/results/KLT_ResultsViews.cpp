#include "KLT_ResultsViews.h"

#include "KLT_BarDelegate.h"
#include "KLT_SizeResultsDlg.h"

#include <QHeaderView>

KLT_SizeView::KLT_SizeView(QWidget *parent, KLT_SizeResultsDlg *window, KLT_PixmapFactory *icons)
    : KLT_SizeGuiView(parent, nullptr, icons), m_results(window)
{
    setItemDelegateForColumn(5, new KLT_BarDelegate(118, this));
    const int widths[] = {22, 200, 96, 96, 98, 124};
    for (int i = 0; i < 6; ++i)
        header()->resizeSection(i, widths[i]);
    header()->setStretchLastSection(true);
}

void KLT_SizeView::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_results)
        m_results->ContextMenuEvent(event);
}

KLT_SizeClsView::KLT_SizeClsView(QWidget *parent, KLT_SizeResultsDlg *window, KLT_PixmapFactory *icons)
    : KLT_SizeGuiClsView(parent, nullptr, icons), m_results(window)
{
    setItemDelegateForColumn(4, new KLT_BarDelegate(118, this));
    const int widths[] = {22, 300, 96, 98, 124};
    for (int i = 0; i < 5; ++i)
        header()->resizeSection(i, widths[i]);
    header()->setStretchLastSection(true);
}

void KLT_SizeClsView::keyPressEvent(QKeyEvent *event)
{
    if (m_results)
        m_results->KeyPressEventCls(event);
}

void KLT_SizeClsView::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_results)
        m_results->ContextMenuEventCls(event);
}
