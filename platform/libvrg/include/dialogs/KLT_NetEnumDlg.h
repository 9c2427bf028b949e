// The network analysis dialogs: the mode choice, the progress of the enumeration, and the two
// pickers of what was found (shares in a list, or servers with their shares in a tree).
#pragma once

#include "KLT_List.h"
#include "KLT_ProgressDlg.h"
#include "KLT_Types.h"

#include <QDialog>

class QCheckBox;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class KLT_NetEnumManager;
class KLT_NetEnumShare;
class VRM_Config;
class VRM_ConfigUser;

// Mode 0 lists the shares, mode 1 the servers with their shares; option bit 1 keeps only
// mounted shares.
class KLT_NetEnumModeDlg : public QDialog
{
    Q_OBJECT
public:
    explicit KLT_NetEnumModeDlg(QWidget *parent);
    int FillDialog(KLT_U32 mode, KLT_U32 option);
    int GetData(KLT_U32 *mode, KLT_U32 *option) const;
    QRadioButton *GetServersButton() const { return m_servers; }
    QCheckBox *GetMountedCheck() const { return m_mounted; }

private:
    QRadioButton *m_shares;
    QRadioButton *m_servers;
    QCheckBox *m_mounted;
};

// The enumeration's progress; accepted when it has ended.
class KLT_NetEnumDlg : public KLT_ProgressDlgEx
{
    Q_OBJECT
public:
    KLT_NetEnumDlg(QWidget *parent, KLT_NetEnumManager *manager, int show_cancel, int show_progress);
};

// Shares of the manager (after StopAll) with a check box each; only mounted shares can be picked.
class KLT_SharesDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_SharesDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_NetEnumManager *manager,
                  const char *icon, const char *button, const char *title);
    int FillDialog();
    // Appends copies (the caller owns them) of the checked shares, selected; 0 when none.
    int GetSelectedShares(KLT_List<KLT_NetEnumShare *> *shares) const;
    QTreeWidget *GetView() const { return m_view; }

protected:
    QTreeWidgetItem *AddShare(QTreeWidgetItem *parent, KLT_NetEnumShare *share);
    KLT_NetEnumManager *m_manager;
    QTreeWidget *m_view;
};

// The servers with their shares below them; checking a server checks its shares.
class KLT_NetworkDlg : public KLT_SharesDlg
{
    Q_OBJECT
public:
    KLT_NetworkDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_NetEnumManager *manager,
                   const char *icon, const char *button, const char *title);
    int FillDialog();
};
