#include "KLT_MessageBox.h"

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
    QString t = QString::fromUtf8(title ? title : ""), s = QString::fromUtf8(text ? text : "");
    QMessageBox box(icon, t, s, buttons, parent);
    if (g_hook)
        return g_hook(&box, icon, t, s);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
