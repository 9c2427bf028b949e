// The data label of the KLT_MultiViewSystem pane; a right click opens nothing.
#pragma once

#include "KLT_DataLabel.h"

class KLT_MultiViewSystem;

class KLT_SystemStatusLabel : public KLT_DataLabel
{
    Q_OBJECT
public:
    KLT_SystemStatusLabel(QWidget *parent, KLT_MultiViewSystem *tool, const char *title);
    ~KLT_SystemStatusLabel() override;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    KLT_MultiViewSystem *m_tool;
};
