// The data label of the KLT_MultiViewSpace pane; a right click opens the tool's disk menu.
#pragma once

#include "KLT_DataLabel.h"

class KLT_MultiViewSpace;

class KLT_DiskSpaceLabel : public KLT_DataLabel
{
    Q_OBJECT
public:
    KLT_DiskSpaceLabel(QWidget *parent, KLT_MultiViewSpace *tool, const char *title);
    ~KLT_DiskSpaceLabel() override;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    KLT_MultiViewSpace *m_tool;
};
