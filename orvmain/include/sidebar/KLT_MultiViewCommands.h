// The Profiles pane (view mode 0): the user's analysis profiles; a click makes one the main
// window's current profile, a double click runs it; the context menu adds, edits, copies,
// renames, exports, imports, moves and deletes profiles. "Default Profile" cannot be renamed
// or deleted. Every change, and every change of selection, first offers to stop a running
// analysis.
#pragma once

#include "KLT_MultiViewTool.h"
#include "KLT_ProfileNameRules.h"

#include <QPoint>

class QTreeWidgetItem;
class QVBoxLayout;
class KLT_ConfigObj;
class KLT_MultiViewCommandsView;
class KLT_SizeCommand;
class KLT_SizeConfigUser;
class VRM_Config;

class KLT_MultiViewCommands : public KLT_MultiViewTool
{
    Q_OBJECT
public:
    explicit KLT_MultiViewCommands(KLT_MultiView *pane);

    int Init() override;
    int ProfileChanged(KLT_U32 id) override;
    int SelectProfile(KLT_U32 id) override;
    int UpdateView() override;

    void ShowContextMenu(const QPoint &global);
    KLT_MultiViewCommandsView *GetView() const { return m_view; }

public slots:
    void ItemSelected(QTreeWidgetItem *item, int column);
    void ItemClicked(QTreeWidgetItem *item, int column);
    void AddCommand();
    void EditCommand();
    void ExecuteCommand();
    void CopyCommand();
    void RenameCommand();
    void ExportCommand();
    void ImportCommand();
    void MoveCommandUp();
    void MoveCommandDown();
    void DeleteCommand();

private:
    // The id of the current item when it is also selected (KLT_NO_ID otherwise).
    KLT_U32 GetSelectedId() const;
    KLT_SizeCommand *FindProfile(KLT_U32 id) const;
    // Asks for a name until it passes the rules; 0 when the user cancels.
    int AskName(KLT_ProfileNameOp op, const char *old_name, char *name, KLT_U32 size);
    void Inform(const char *text);
    void MoveCommand(int up);

    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    QVBoxLayout *m_layout;
    KLT_MultiViewCommandsView *m_view;
};
