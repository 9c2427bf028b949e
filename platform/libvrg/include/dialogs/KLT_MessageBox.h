// Message boxes of the windows. A hook (tests, the screenshot tour) may answer them instead of
// the user; it sees the box and returns the button pressed.
#pragma once

#include <QMessageBox>

#include <functional>

using KLT_MessageBoxHook =
    std::function<QMessageBox::StandardButton(QMessageBox *box, QMessageBox::Icon, const QString &title, const QString &text)>;

// Shows a modal box (texts are UTF-8) and returns the button pressed.
QMessageBox::StandardButton KLT_MessageBox(QWidget *parent, QMessageBox::Icon icon, const char *title, const char *text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);
// Installs the hook (an empty function removes it); returns the previous one.
KLT_MessageBoxHook KLT_SetMessageBoxHook(KLT_MessageBoxHook hook);
