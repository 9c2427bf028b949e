// Properties of one file or directory as the file system tells them (statx): the name as the
// lists show it and, when it shows characters as U+FFFD, which ones stand there; kind, sizes,
// times (birth time when the file system keeps one), owner and group, permissions, links, the
// target of a symbolic link, device and inode; for a directory also its counts from the size
// tree, when the caller gives them.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

class QFormLayout;
class KLT_ConfigObj;
class VRM_Config;
class VRM_ConfigUser;

class KLT_FilePropDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_FilePropDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params);
    // The counts of the directory in the analysis (shown with Init of a directory).
    void SetTreeCounts(KLT_U32 dirs, KLT_U32 files, KLT_U64 space);
    // Reads the path (raw bytes, of any length; not followed when it is a link); 1 when it could
    // be shown.
    int Init(const char *path, int is_directory);
    // The value shown for a label ("" when there is no such row).
    QString GetValue(const char *label) const;

private:
    void AddRow(const char *label, const QString &value, bool path = false);

    QFormLayout *m_form;
    bool m_haveCounts = false;
    KLT_U32 m_dirs = 0;
    KLT_U32 m_files = 0;
    KLT_U64 m_space = 0;
};
