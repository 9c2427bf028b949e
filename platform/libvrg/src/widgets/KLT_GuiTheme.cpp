/*
 * Reports whether a desktop style is in use; Fusion, Windows and nameless styles count as none.
 */
#include "KLT_GuiTheme.h"

#include <QApplication>
#include <QStyle>

int KLT_IsGuiThemed()
{
    const QStyle *style = QApplication::style();
    if (!style)
        return 0;
    const QString name = style->name().toLower();
    return name.isEmpty() || name == "fusion" || name == "windows" ? 0 : 1;
}
