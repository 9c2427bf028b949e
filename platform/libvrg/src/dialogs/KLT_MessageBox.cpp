#include "KLT_MessageBox.h"

#include "KLT_ScreenText.h"

namespace {
KLT_MessageBoxHook g_hook;
}

KLT_MessageBoxHook KLT_SetMessageBoxHook(KLT_MessageBoxHook hook)
{
    KLT_MessageBoxHook old = std::move(g_hook);
    g_hook = std::move(hook);
    return old;
}

QMessageBox::StandardButton KLT_MessageBox(QWidget *parent, QMessageBox::Icon icon, const char *title, const char *text,
                                           QMessageBox::StandardButtons buttons)
{
    // Messages may quote names from disks, reports and users: shown as they are, never as markup.
    QString t = KLT_ScreenName(title ? title : ""), s = KLT_ScreenLines(text);
    QMessageBox box(icon, t, s, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (g_hook)
        return g_hook(&box, icon, t, s);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
