// The servers a network search found, each with a check box, and the enumeration mode of the
// share search that follows.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

class QCheckBox;
class QTreeWidget;
class KLT_NetEnumManager;

class KLT_NetServersDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_NetServersDlg(QWidget *parent, KLT_NetEnumManager *manager);
    // Lists the manager's servers (read after its StopAll), checked by their selection flags.
    int FillDialog();
    // Sets each server's selection flag from its check box and gives the mode
    // (KLT_NETENUM_MOUNTED_ONLY or 0).
    int GetData(KLT_U32 *mode) const;
    QTreeWidget *GetView() const { return m_view; }
    QCheckBox *GetMountedCheck() const { return m_mounted; }

private:
    KLT_NetEnumManager *m_manager;
    QTreeWidget *m_view;
    QCheckBox *m_mounted;
};
