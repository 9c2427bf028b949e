// The tool of a side-bar pane: the base of the seven pane views. Every operation returns 1
// unless a tool overrides it; Init starts the tool and each tool implements it.
//
// QWidget comes first among the bases, as Qt's meta-object system requires.
#pragma once

#include "KLT_Object.h"
#include "KLT_Types.h"

#include <QWidget>

class KLT_ConfigObj;
class KLT_MultiView;
class KLT_SizeGui;
class KLT_SizeSideBar;
class VRM_ProcManager;

// View modes of a pane.
inline constexpr KLT_U32 KLT_VIEW_PROFILES = 0;
inline constexpr KLT_U32 KLT_VIEW_INPUTS = 1;
inline constexpr KLT_U32 KLT_VIEW_STATUS = 2;
inline constexpr KLT_U32 KLT_VIEW_SPACE = 3;
inline constexpr KLT_U32 KLT_VIEW_ACTIVITY = 4;
inline constexpr KLT_U32 KLT_VIEW_SYSTEM = 5;
inline constexpr KLT_U32 KLT_VIEW_REPORTS = 6;
inline constexpr KLT_U32 KLT_VIEW_MODE_COUNT = 7;

// Title and icon of a view mode ("INV View Mode" and the minus icon for an unknown one).
const char *KLT_GetViewModeTitle(KLT_U32 mode);
const char *KLT_GetViewModeIcon(KLT_U32 mode);

// Selection style of the side bar's lists.
extern const char *const KLT_SIDEBAR_VIEW_STYLE;

class KLT_MultiViewTool : public QWidget, public KLT_Object
{
    Q_OBJECT
public:
    explicit KLT_MultiViewTool(KLT_MultiView *pane);
    ~KLT_MultiViewTool() override = default;
    void Destroy() override { delete this; }

    virtual int Init() = 0;
    virtual int SaveConfig(KLT_ConfigObj *config);
    virtual int LoadConfig(KLT_ConfigObj *config);
    virtual int ProfileChanged(KLT_U32 id);
    virtual int SelectProfile(KLT_U32 id);
    virtual int SetInputIcons(const char *icon);
    virtual int SetInputIcon(const char *input, const char *icon);
    virtual int ClearStatus();
    virtual int FillStatus(VRM_ProcManager *manager);
    virtual int UpdateStatus(KLT_ConfigObj *status);
    virtual int UpdateStatus(VRM_ProcManager *manager);
    virtual int UpdateView();

    KLT_MultiView *GetPane() const { return m_pane; }
    KLT_SizeGui *GetWindow() const;
    KLT_SizeSideBar *GetSideBar() const;

protected:
    KLT_MultiView *m_pane;
};
