// The list of the Profiles pane: one row per profile (icon, name), the profile id in column 0.
#pragma once

#include <QTreeWidget>

class KLT_MultiViewCommands;

class KLT_MultiViewCommandsView : public QTreeWidget
{
    Q_OBJECT
public:
    KLT_MultiViewCommandsView(QWidget *parent, KLT_MultiViewCommands *tool);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    KLT_MultiViewCommands *m_tool;
};
