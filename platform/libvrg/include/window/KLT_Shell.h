// Opening files and folders with the desktop: the default application of a file
// (QDesktopServices, so xdg-open), an application the user chooses (the desktop portal's
// OpenURI with its chooser, else a list of the applications of the file's MIME type), and the
// file manager with the file selected (org.freedesktop.FileManager1, else the folder opened).
// Paths are raw bytes; they reach the desktop as percent-encoded file URLs, unchanged.
#pragma once

#include "KLT_Types.h"

class QUrl;
class QWidget;

// The file URL of a raw-byte path.
QUrl KLT_FileUrl(const char *path);

// 1 when opening the file would run it: a regular file with an execute bit, an ELF binary, a
// "#!" script, a ".desktop" launcher, a ".sh" script or an AppImage (".appimage", any case).
// Directories and files that cannot be read are not.
int KLT_IsExecutableFile(const char *path);

// Opens the path with its default application. directory: the file's directory (unused: the
// desktop starts applications in their own). Non-zero on success; *error (optional) gets a
// non-zero code on failure.
int KLT_ShellExecute(const char *path, const char *directory, KLT_U32 *error);
// mode 1: lets the user choose the application for the file; other modes open it as
// KLT_ShellExecute does. parameters are not used. Non-zero when an application was asked.
int KLT_ShellExecuteEx(const char *path, const char *parameters, const char *directory, KLT_U32 mode, KLT_U32 *error,
                       QWidget *parent = nullptr);
// Shows the item in the file manager, selected; else opens the folder that holds it.
int KLT_ShowInFileManager(const char *path, KLT_U32 *error);
