// Picks one of the user's analysis commands (profiles): its id and name after an accept.
//
// Calling order: construct, UpdateDialog, optionally SelectCommand, exec(), and on 1 GetData.
#pragma once

#include "KLT_Object.h"
#include "KLT_Types.h"

#include <QDialog>

class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class KLT_SizeConfigUser;

class KLT_CommandSelectDlg : public QDialog, public KLT_Object
{
    Q_OBJECT
public:
    KLT_CommandSelectDlg(QWidget *parent, KLT_SizeConfigUser *config_user);
    int UpdateDialog();
    // Makes the row of the command with that id current and selected; 1.
    int SelectCommand(KLT_U32 id);
    // 0 when nothing was chosen (the buffer is left alone); else the id and the name, cut to
    // size - 1 bytes on a character boundary.
    int GetData(KLT_U32 *id, char *name, KLT_U32 size) const;
    QTreeWidget *GetView() const { return m_view; }
    QToolButton *GetSelectButton() const { return m_select; }

public slots:
    void ItemClicked(QTreeWidgetItem *, int);
    void Accept();

protected:
    int CreateCommandList();
    int UpdateCommandList();

private:
    int Choose();

    KLT_SizeConfigUser *m_configUser;
    QTreeWidget *m_view = nullptr;
    KLT_U32 m_id = KLT_NO_ID;
    char m_name[260] = {};
    QToolButton *m_select = nullptr;
    QToolButton *m_cancel = nullptr;
};
