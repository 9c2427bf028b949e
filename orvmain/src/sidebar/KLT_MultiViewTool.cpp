/*
 * Holds the titles and icons of the side bar's view modes and the base class of the tools that
 * fill a pane. The base answers 1 to the notifications a pane may receive and does nothing else,
 * so a tool overrides just the ones it handles. Window and side bar are reached through the owning
 * pane.
 */
#include "KLT_MultiViewTool.h"

#include "KLT_MultiView.h"

const char *const KLT_SIDEBAR_VIEW_STYLE =
    "QTreeView { selection-color: black; selection-background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
    "stop: 0.0 #b0c8d8, stop: 0.06 #dae8f4, stop: 0.87 #dae8f4, stop: 1.0 #b0c8d8); }";

namespace {

struct ModeInfo
{
    const char *title;
    const char *icon;
};

// Indexed by view mode, so the order has to follow the mode numbers, and a new mode needs its row
// here before KLT_VIEW_MODE_COUNT grows.
const ModeInfo kModes[] = {
    {"Profiles", ":/images/plugin_16px.png"},
    {"Directories", ":/images/folder_16px.png"},
    {"Process Status", ":/images/options_16px.png"},
    {"Disk Space Monitor", ":/images/chart_16px.png"},
    {"Disk Activity Monitor", ":/images/history_16px.png"},
    {"System Status Monitor", ":/images/performance_16px.png"},
    {"Disk Analysis Reports", ":/images/reports_16px.png"},
};
const ModeInfo kInvalid = {"INV View Mode", ":/images/minus_16px.png"};

} // namespace

const char *KLT_GetViewModeTitle(KLT_U32 mode)
{
    // The mode may come from a saved configuration; as it is unsigned, this one comparison catches
    // a bad number, which gets the invalid title.
    return mode < KLT_VIEW_MODE_COUNT ? kModes[mode].title : kInvalid.title;
}

const char *KLT_GetViewModeIcon(KLT_U32 mode)
{
    return mode < KLT_VIEW_MODE_COUNT ? kModes[mode].icon : kInvalid.icon;
}

KLT_MultiViewTool::KLT_MultiViewTool(KLT_MultiView *pane) : QWidget(pane), m_pane(pane)
{
    m_nValid = 1;
}

KLT_SizeGui *KLT_MultiViewTool::GetWindow() const { return m_pane->GetWindow(); }
KLT_SizeSideBar *KLT_MultiViewTool::GetSideBar() const { return m_pane->GetSideBar(); }

int KLT_MultiViewTool::SaveConfig(KLT_ConfigObj *) { return 1; }
int KLT_MultiViewTool::LoadConfig(KLT_ConfigObj *) { return 1; }
int KLT_MultiViewTool::ProfileChanged(KLT_U32) { return 1; }
// The side bar takes 0 from a profile view's tool as a refusal and stops the selection, so the
// default is 1.
int KLT_MultiViewTool::SelectProfile(KLT_U32) { return 1; }
int KLT_MultiViewTool::SetInputIcons(const char *) { return 1; }
int KLT_MultiViewTool::SetInputIcon(const char *, const char *) { return 1; }
int KLT_MultiViewTool::ClearStatus() { return 1; }
int KLT_MultiViewTool::FillStatus(VRM_ProcManager *) { return 1; }
int KLT_MultiViewTool::UpdateStatus(KLT_ConfigObj *) { return 1; }
int KLT_MultiViewTool::UpdateStatus(VRM_ProcManager *) { return 1; }
int KLT_MultiViewTool::UpdateView() { return 1; }
