// A side-bar pane: a title bar and one tool of the pane's view mode. The pane owns its tool and
// replaces it when the view mode changes; a pane of an unknown mode has no tool.
#pragma once

#include "KLT_Types.h"

#include <QWidget>

class QVBoxLayout;
class KLT_ConfigObj;
class KLT_MultiViewHeader;
class KLT_MultiViewTool;
class KLT_SizeGui;
class KLT_SizeSideBar;

class KLT_MultiView : public QWidget
{
    Q_OBJECT
public:
    KLT_MultiView(QWidget *parent, KLT_SizeGui *window, KLT_SizeSideBar *side_bar, KLT_U32 mode);
    ~KLT_MultiView() override;

    // Replaces the tool; config (the pane's saved object) may be null. 0 for an unknown mode.
    int SetViewMode(KLT_U32 mode, KLT_ConfigObj *config);
    // "ViewMode", "ViewWidth", "ViewHeight", then the tool's fields; 1 when the tool's
    // SaveConfig succeeded (a pane without a tool writes its own fields and gives 1).
    int SaveConfig(KLT_ConfigObj *config);

    KLT_SizeGui *GetWindow() const { return m_window; }
    KLT_SizeSideBar *GetSideBar() const { return m_sideBar; }
    KLT_U32 GetPaneId() const { return m_paneId; }
    void SetPaneId(KLT_U32 id) { m_paneId = id; }
    KLT_U32 GetViewMode() const { return m_mode; }
    KLT_MultiViewHeader *GetHeader() const { return m_header; }
    // Null while no valid view mode has been applied.
    KLT_MultiViewTool *GetTool() const { return m_tool; }

private:
    KLT_SizeGui *m_window;
    KLT_SizeSideBar *m_sideBar;
    KLT_U32 m_paneId = KLT_NO_ID;
    KLT_U32 m_mode;
    QVBoxLayout *m_layout;
    KLT_MultiViewHeader *m_header;
    KLT_MultiViewTool *m_tool = nullptr;
};
