// A dialog that lists the fields of a configuration object (name and value per row), such as
// the file-system facts of KLT_GetFileSystemInfo.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

class QLabel;
class QTreeWidget;
class KLT_ConfigObj;

// Fills obj with the facts of the file system that holds path: "Path", "Mount Point",
// "Device", "File System", "Mount Options", "Label", "UUID", "Total Space", "Used Space",
// "Free Space", "Available Space" (text, and bytes in the "... Bytes" fields), "Block Size",
// "Total Inodes", "Free Inodes", numbers in the screen's form (KLT_ScreenText.h). 0 when the
// path does not exist or statvfs fails.
int KLT_GetFileSystemInfo(const char *path, KLT_ConfigObj *obj);

class KLT_InfoDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_InfoDlg(QWidget *parent, const char *title);
    // Kind 0: the heading above the rows.
    void SetStatusString(KLT_U32 kind, const char *text);
    // Shows every field of the object (nested objects indented under their name).
    int UpdateInfo(const KLT_ConfigObj *obj);
    QTreeWidget *GetView() const { return m_view; }

private:
    QLabel *m_heading;
    QTreeWidget *m_view;
};
