/*
 * A data label for the system status pane that accepts context menu events without showing a menu,
 * so they do not travel on to the parent widget.
 */
#include "KLT_SystemStatusLabel.h"

#include "KLT_MultiViewSystem.h"

#include <QContextMenuEvent>

KLT_SystemStatusLabel::KLT_SystemStatusLabel(QWidget *parent, KLT_MultiViewSystem *tool, const char *title)
    : KLT_DataLabel(parent, title, 2, 1, 0xFFFFFFFFu), m_tool(tool)
{
}

KLT_SystemStatusLabel::~KLT_SystemStatusLabel() = default;

void KLT_SystemStatusLabel::contextMenuEvent(QContextMenuEvent *event)
{
    event->accept();
}
