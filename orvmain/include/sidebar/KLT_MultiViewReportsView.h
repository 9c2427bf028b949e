// The list of the reports pane.
#pragma once

#include <QTreeView>

class KLT_MultiViewReports;

class KLT_MultiViewReportsView : public QTreeView
{
    Q_OBJECT
public:
    KLT_MultiViewReportsView(QWidget *parent, KLT_MultiViewReports *tool);
    ~KLT_MultiViewReportsView() override;

protected:
    // Qt sends this for the keyboard's menu key as well as a right click, so no mouse press need
    // precede it.
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    KLT_MultiViewReports *m_tool;
};
