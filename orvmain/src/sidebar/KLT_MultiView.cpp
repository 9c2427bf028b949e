/*
 * Hosts one sidebar tool at a time below a fixed header and swaps it by view mode. The constructor
 * builds just the header and stores the mode; the tool appears when SetViewMode is called.
 * SaveConfig writes the mode and size, then lets the tool add its own fields.
 */
#include "KLT_MultiView.h"

#include "KLT_ConfigObj.h"
#include "KLT_MultiViewActivity.h"
#include "KLT_MultiViewCommand.h"
#include "KLT_MultiViewCommands.h"
#include "KLT_MultiViewHeader.h"
#include "KLT_MultiViewReports.h"
#include "KLT_MultiViewSpace.h"
#include "KLT_MultiViewStatus.h"
#include "KLT_MultiViewSystem.h"

#include <QVBoxLayout>

namespace {

KLT_MultiViewTool *CreateTool(KLT_U32 mode, KLT_MultiView *pane)
{
    switch (mode) {
    case KLT_VIEW_PROFILES:
        return new KLT_MultiViewCommands(pane);
    case KLT_VIEW_INPUTS:
        return new KLT_MultiViewCommand(pane);
    case KLT_VIEW_STATUS:
        return new KLT_MultiViewStatus(pane);
    case KLT_VIEW_SPACE:
        return new KLT_MultiViewSpace(pane);
    case KLT_VIEW_ACTIVITY:
        return new KLT_MultiViewActivity(pane);
    case KLT_VIEW_SYSTEM:
        return new KLT_MultiViewSystem(pane);
    case KLT_VIEW_REPORTS:
        return new KLT_MultiViewReports(pane);
    default:
        return nullptr;
    }
}

} // namespace

KLT_MultiView::KLT_MultiView(QWidget *parent, KLT_SizeGui *window, KLT_SizeSideBar *side_bar, KLT_U32 mode)
    : QWidget(parent), m_window(window), m_sideBar(side_bar), m_mode(mode)
{
    setMinimumWidth(140);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    m_header = new KLT_MultiViewHeader(this);
    m_layout->addWidget(m_header, 0);
}

KLT_MultiView::~KLT_MultiView()
{
    delete m_tool;
    m_tool = nullptr;
}

// An unknown mode returns 0 and leaves the pane without a tool, with the old one already deleted.
int KLT_MultiView::SetViewMode(KLT_U32 mode, KLT_ConfigObj *config)
{
    if (m_tool) {
        // The member is cleared first, so nothing reached from the tool's destructor finds a
        // half-destroyed tool through it.
        KLT_MultiViewTool *old = m_tool;
        m_tool = nullptr;
        delete old;
    }
    m_mode = mode;
    m_header->SetViewMode(mode);
    m_tool = CreateTool(mode, this);
    if (!m_tool)
        return 0;
    m_layout->addWidget(m_tool, 1);
    // Settings are loaded before Init, so Init can build on them.
    if (config)
        m_tool->LoadConfig(config);
    m_tool->Init();
    return 1;
}

int KLT_MultiView::SaveConfig(KLT_ConfigObj *config)
{
    config->AddField("ViewMode", m_mode, 0);
    config->AddField("ViewWidth", width(), 0);
    config->AddField("ViewHeight", height(), 0);
    if (!m_tool)
        return 1;
    return m_tool->SaveConfig(config) ? 1 : 0;
}
