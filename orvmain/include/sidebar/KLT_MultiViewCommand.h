// The Directories pane (view mode 1): the inputs of the current profile, with their scan state
// icons during an analysis; the context menu adds inputs in six ways (a directory, several
// directories or files, all hard drives, network shares found by a search, the shares of named
// servers, the shares of servers picked from a search), edits and deletes them.
#pragma once

#include "KLT_List.h"
#include "KLT_MultiViewTool.h"

#include <QPoint>
#include <QString>

class QTreeWidgetItem;
class QVBoxLayout;
class KLT_ConfigObj;
class KLT_MultiViewInputs;
class KLT_NetEnumManager;
class KLT_SizeCommand;
class KLT_SizeConfigUser;
class VRM_Config;

class KLT_MultiViewCommand : public KLT_MultiViewTool
{
    Q_OBJECT
public:
    explicit KLT_MultiViewCommand(KLT_MultiView *pane);

    int Init() override;
    int ProfileChanged(KLT_U32 id) override;
    int SetInputIcons(const char *icon) override;
    int SetInputIcon(const char *input, const char *icon) override;
    int UpdateView() override;

    // Shared step of AddServers and AddNetwork: searches the shares of the named servers (item
    // names) and adds those the user picks; 1 when the shares dialog was accepted.
    int EnumNetworkShares(KLT_U32 mode, KLT_List<KLT_U32> *servers, KLT_SizeCommand *profile);

    void ShowContextMenu(const QPoint &global);
    KLT_MultiViewInputs *GetView() const { return m_view; }
    // The icon resource of the row showing this input ("" when none does).
    QString GetInputIcon(const QString &path) const;

public slots:
    void ItemClicked(QTreeWidgetItem *item, int column);
    void AddInputDirectory();
    void AddMultipleDirectories();
    void AddAllHardDrives();
    void AddNetworkShares();
    void AddServers();
    void AddNetwork();
    void EditDir();
    void DeleteDir();
    void DeleteAllDirs();

private:
    // The current profile after the common start (null: the slot stops).
    KLT_SizeCommand *BeginChange();
    void SetRowIcon(QTreeWidgetItem *row, const char *icon);
    // Adds each share path the profile does not have yet as a directory input.
    void AddShares(KLT_SizeCommand *profile, KLT_List<KLT_U32> *shares);

    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    QVBoxLayout *m_layout;
    KLT_MultiViewInputs *m_view;
};
