/*
 * Sets up the report list as a flat, headerless tree view and passes context menu events to the
 * reports tool.
 */
#include "KLT_MultiViewReportsView.h"

#include "KLT_MultiViewReports.h"
#include "KLT_MultiViewTool.h"

#include <QContextMenuEvent>
#include <QHeaderView>

KLT_MultiViewReportsView::KLT_MultiViewReportsView(QWidget *parent, KLT_MultiViewReports *tool)
    : QTreeView(parent), m_tool(tool)
{
    setStyleSheet(KLT_SIDEBAR_VIEW_STYLE);
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideMiddle); // a path that does not fit keeps its start and its end
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Whole rows must be selected: the tool tests them with isRowSelected, which is false for a
    // row with only some cells selected. Extended selection lets export and delete take several
    // reports.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    header()->setStretchLastSection(true);
}

KLT_MultiViewReportsView::~KLT_MultiViewReportsView() = default;

void KLT_MultiViewReportsView::contextMenuEvent(QContextMenuEvent *event)
{
    m_tool->ContextMenuEvent(event);
}
