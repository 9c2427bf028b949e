/*
 * Hands the label's context menu event to the space tool, which must still exist then, as the
 * pointer is not checked.
 */
#include "KLT_DiskSpaceLabel.h"

#include "KLT_MultiViewSpace.h"

#include <QContextMenuEvent>

KLT_DiskSpaceLabel::KLT_DiskSpaceLabel(QWidget *parent, KLT_MultiViewSpace *tool, const char *title)
    : KLT_DataLabel(parent, title, 2, 1, 0xFFFFFFFFu), m_tool(tool)
{
}

KLT_DiskSpaceLabel::~KLT_DiskSpaceLabel() = default;

void KLT_DiskSpaceLabel::contextMenuEvent(QContextMenuEvent *event)
{
    m_tool->ShowDiskMenu(event);
}
