// The title bar of a side-bar pane: the view's icon and title and a menu button that switches
// the pane to another view.
#pragma once

#include "KLT_Types.h"

#include <QFrame>

class QAction;
class QLabel;
class QToolButton;
class KLT_MultiView;

class KLT_MultiViewHeader : public QFrame
{
    Q_OBJECT
public:
    explicit KLT_MultiViewHeader(KLT_MultiView *pane);
    int SetViewMode(KLT_U32 mode);

    QLabel *GetIconLabel() const { return m_icon; }
    QLabel *GetTitleLabel() const { return m_title; }
    QToolButton *GetViewButton() const { return m_button; }

public slots:
    void ViewSelected(QAction *action);

private:
    KLT_MultiView *m_pane;
    QLabel *m_icon;
    QLabel *m_title;
    QToolButton *m_button;
};
