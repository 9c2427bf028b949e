// The actions an analysis triggered, as its report records them: the user checks the ones to
// execute. A row shows the action's description cut to 259 bytes; its tool tip and the details
// view under the list show it whole, and for a command the arguments it will run with. The process statuses (1 chosen, 0 not) are written into the report's action
// results at once and stay, whatever the dialog returns; 1 means "Execute" was pressed. The
// dialog executes nothing itself.
#pragma once

#include "KLT_Object.h"

#include <QDialog>
#include <QTreeWidget>

class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;
class KLT_SizeActionsDlg;
class KLT_SizeReport;
class KLT_StatusLabel;

class KLT_SizeActionsView : public QTreeWidget
{
    Q_OBJECT
public:
    KLT_SizeActionsView(QWidget *parent, KLT_SizeActionsDlg *dialog) : QTreeWidget(parent), m_dialog(dialog) {}

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    KLT_SizeActionsDlg *m_dialog;
};

class KLT_SizeActionsDlg : public QDialog, public KLT_Object
{
    Q_OBJECT
public:
    KLT_SizeActionsDlg(QWidget *parent, KLT_SizeReport *report);
    int UpdateDialog();
    int UpdateActionsView();
    int CreateActionsView();
    int UpdateStatus(int enable);
    int ContextMenuEvent(QContextMenuEvent *event);

    int GetChosenCount() const { return m_chosen; }
    KLT_SizeActionsView *GetView() const { return m_view; }
    KLT_StatusLabel *GetStatusLabel() const { return m_status; }
    QToolButton *GetExecuteButton() const { return m_execute; }
    QToolButton *GetCloseButton() const { return m_close; }
    QToolButton *GetSelectButton() const { return m_select; }
    QPlainTextEdit *GetDetailsView() const { return m_details; }

public slots:
    void ExecuteActions();
    void ActionClicked(QTreeWidgetItem *item, int column);
    void ActionDoubleClicked(QTreeWidgetItem *item, int column);
    void SelectActions();
    void UnselectActions();
    void SelectAllActions();
    void UnselectAllActions();

private:
    void SetRow(QTreeWidgetItem *item, bool checked);
    void ShowDetails(QTreeWidgetItem *item);

    int m_chosen = 0;
    KLT_SizeReport *m_report;
    KLT_StatusLabel *m_status;
    KLT_SizeActionsView *m_view = nullptr;
    QPlainTextEdit *m_details = nullptr;
    QToolButton *m_select;
    QToolButton *m_execute;
    QToolButton *m_close;
    QVBoxLayout *m_layout;
};
