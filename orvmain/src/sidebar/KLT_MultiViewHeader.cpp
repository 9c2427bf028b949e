/*
 * Builds the title bar of a pane: an icon, a bold title and a small button whose menu has one
 * entry per view mode. Picking an entry only asks the pane to change its mode; the icon and title
 * here change when SetViewMode is called on the header.
 */
#include "KLT_MultiViewHeader.h"

#include "KLT_Images.h"
#include "KLT_MultiView.h"
#include "KLT_MultiViewTool.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

KLT_MultiViewHeader::KLT_MultiViewHeader(KLT_MultiView *pane) : QFrame(pane), m_pane(pane)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setFixedHeight(26);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *inner = new QFrame(this);
    inner->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    outer->addWidget(inner, 0);
    auto *layout = new QHBoxLayout(inner);
    layout->setContentsMargins(0, 0, 3, 0);
    layout->setSpacing(1);
    m_icon = new QLabel(inner);
    m_icon->setFixedWidth(20);
    m_icon->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_title = new QLabel(inner);
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_button = new QToolButton(inner);
    m_button->setFixedSize(20, 15);
    m_button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_button->setIcon(KLT_LoadIcon(":/images/menu_down_12px.png"));
    m_button->setIconSize(QSize(16, 12));
    m_button->setToolTip("Select View Type");
    m_button->setPopupMode(QToolButton::InstantPopup);
    m_button->setStyleSheet(
        "QToolButton { border: 1px solid #88A4B8; border-radius: 2px; background-color: qlineargradient(x1: 0, y1: 0, "
        "x2: 0, y2: 1, stop: 0.0 #f8fdff, stop: 0.3 #d8dddf, stop: 0.7 #d8dddf, stop: 1.0 #f8fdff); } "
        "QToolButton:hover { background-color: #f4f8fd; } QToolButton::menu-indicator { background: none; }");
    // QToolButton::setMenu does not take ownership, so the button is made the menu's parent and
    // destroys it.
    auto *menu = new QMenu(m_button);
    for (KLT_U32 mode = 0; mode < KLT_VIEW_MODE_COUNT; ++mode) {
        QAction *action = menu->addAction(KLT_LoadIcon(KLT_GetViewModeIcon(mode)), KLT_GetViewModeTitle(mode));
        // The mode number travels in the action's data and ViewSelected reads it back, so the
        // choice depends neither on the entry's text nor on its place in the menu.
        action->setData(static_cast<int>(mode));
    }
    connect(menu, &QMenu::triggered, this, &KLT_MultiViewHeader::ViewSelected);
    m_button->setMenu(menu);
    layout->addWidget(m_icon, 0);
    layout->addWidget(m_title, 0);
    layout->addWidget(m_button, 0);
}

// Changes the display only and never calls the pane, so a mode change that ends here cannot start
// another one.
int KLT_MultiViewHeader::SetViewMode(KLT_U32 mode)
{
    m_icon->setPixmap(KLT_LoadIcon(KLT_GetViewModeIcon(mode)).pixmap(16, 16));
    m_title->setText(KLT_GetViewModeTitle(mode));
    return 1;
}

void KLT_MultiViewHeader::ViewSelected(QAction *action)
{
    if (action)
        m_pane->SetViewMode(static_cast<KLT_U32>(action->data().toInt()), nullptr);
}
