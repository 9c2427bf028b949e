// The list of the Directories pane: one row per input of the current profile (item type = the
// input kind, icon, path).
#pragma once

#include <QTreeWidget>

class KLT_MultiViewCommand;

class KLT_MultiViewInputs : public QTreeWidget
{
    Q_OBJECT
public:
    KLT_MultiViewInputs(QWidget *parent, KLT_MultiViewCommand *tool);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    KLT_MultiViewCommand *m_tool;
};
