/*
 * Passes a context menu request on the label to its tool, which is used without a null check and
 * must be valid.
 */
#include "KLT_DiskActivityLabel.h"

#include "KLT_MultiViewActivity.h"

#include <QContextMenuEvent>

KLT_DiskActivityLabel::KLT_DiskActivityLabel(QWidget *parent, KLT_MultiViewActivity *tool, const char *title)
    : KLT_DataLabel(parent, title, 2, 1, 0xFFFFFFFFu), m_tool(tool)
{
}

KLT_DiskActivityLabel::~KLT_DiskActivityLabel() = default;

void KLT_DiskActivityLabel::contextMenuEvent(QContextMenuEvent *event)
{
    m_tool->ShowDiskMenu(event);
}
