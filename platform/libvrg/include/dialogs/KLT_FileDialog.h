// Open and save file dialogs. A hook (tests, the screenshot tour) may answer them instead of
// the user: it gets the kind (0 open, 1 save), the caption, the offered path and the filter
// and returns the chosen path (empty: cancelled).
#pragma once

#include <QString>

#include <functional>

class QWidget;

using KLT_FileDialogHook = std::function<QString(int kind, const QString &caption, const QString &path, const QString &filter)>;

QString KLT_GetOpenFileName(QWidget *parent, const QString &caption, const QString &path, const QString &filter);
QString KLT_GetSaveFileName(QWidget *parent, const QString &caption, const QString &path, const QString &filter);
// Installs the hook (an empty function removes it); returns the previous one.
KLT_FileDialogHook KLT_SetFileDialogHook(KLT_FileDialogHook hook);
