/*
 * Asks for a file name through a replaceable hook, which gets 0 for open and 1 for save, or
 * through the Qt dialogs when no hook is set.
 */
#include "KLT_FileDialog.h"

#include <QFileDialog>

namespace {
KLT_FileDialogHook g_hook;
}

// Returns the previous hook so the caller can restore it.
KLT_FileDialogHook KLT_SetFileDialogHook(KLT_FileDialogHook hook)
{
    KLT_FileDialogHook old = std::move(g_hook);
    g_hook = std::move(hook);
    return old;
}

QString KLT_GetOpenFileName(QWidget *parent, const QString &caption, const QString &path, const QString &filter)
{
    if (g_hook)
        return g_hook(0, caption, path, filter);
    return QFileDialog::getOpenFileName(parent, caption, path, filter);
}

QString KLT_GetSaveFileName(QWidget *parent, const QString &caption, const QString &path, const QString &filter)
{
    if (g_hook)
        return g_hook(1, caption, path, filter);
    return QFileDialog::getSaveFileName(parent, caption, path, filter);
}
