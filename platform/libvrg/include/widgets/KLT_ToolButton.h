// The push button of the report browser: a tool button with text beside an icon, styled by
// its user.
#pragma once

#include <QToolButton>

class KLT_ToolButton : public QToolButton
{
public:
    using QToolButton::QToolButton;
};
