/*
 * Sets up a two-column tree as a flat, headerless list with single selection that accepts drops.
 * Context menu requests are handed to the command tool with the global cursor position.
 */
#include "KLT_MultiViewInputs.h"

#include "KLT_MultiViewCommand.h"
#include "KLT_MultiViewTool.h"

#include <QContextMenuEvent>
#include <QHeaderView>

KLT_MultiViewInputs::KLT_MultiViewInputs(QWidget *parent, KLT_MultiViewCommand *tool) : QTreeWidget(parent), m_tool(tool)
{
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
    setTextElideMode(Qt::ElideMiddle); // a path that does not fit keeps its start and its end
    setSelectionMode(QAbstractItemView::SingleSelection);
    setStyleSheet(KLT_SIDEBAR_VIEW_STYLE);
    // The last column stretches to the free width, so the 100 set above is only a starting value.
    header()->setStretchLastSection(true);
}

void KLT_MultiViewInputs::contextMenuEvent(QContextMenuEvent *event)
{
    m_tool->ShowContextMenu(event->globalPos());
}
