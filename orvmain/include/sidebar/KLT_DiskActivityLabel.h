// The data label of the KLT_MultiViewActivity pane; a right click opens the tool's disk menu.
#pragma once

#include "KLT_DataLabel.h"

class KLT_MultiViewActivity;

class KLT_DiskActivityLabel : public KLT_DataLabel
{
    Q_OBJECT
public:
    KLT_DiskActivityLabel(QWidget *parent, KLT_MultiViewActivity *tool, const char *title);
    ~KLT_DiskActivityLabel() override;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    KLT_MultiViewActivity *m_tool;
};
