/*
 * Sets up a two-column tree as a flat, headerless list with single selection that accepts drops.
 * It builds no menu itself: a context menu request goes to the tool together with the global
 * cursor position.
 */
#include "KLT_MultiViewCommandsView.h"

#include "KLT_MultiViewCommands.h"
#include "KLT_MultiViewTool.h"

#include <QContextMenuEvent>
#include <QHeaderView>

KLT_MultiViewCommandsView::KLT_MultiViewCommandsView(QWidget *parent, KLT_MultiViewCommands *tool)
    : QTreeWidget(parent), m_tool(tool)
{
    // The columns must exist before their widths are set, as Qt ignores a width for a missing
    // section.
    setColumnCount(2);
    setColumnWidth(0, 20);
    setColumnWidth(1, 100);
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setSortingEnabled(false);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setAllColumnsShowFocus(true);
    setAcceptDrops(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setStyleSheet(KLT_SIDEBAR_VIEW_STYLE);
    header()->setStretchLastSection(true);
}

void KLT_MultiViewCommandsView::contextMenuEvent(QContextMenuEvent *event)
{
    m_tool->ShowContextMenu(event->globalPos());
}
