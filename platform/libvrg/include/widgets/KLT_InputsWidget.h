// The inputs of an analysis: disks (mount points), directories, network shares (mounted
// network file systems) and single files, edited as a list. Paths are kept as raw bytes.
// Input kinds: 0 a directory, 1 a single file (the command's input lists).
#pragma once

#include "KLT_List.h"
#include "KLT_Types.h"

#include <QWidget>

class QLabel;
class QToolButton;
class QTreeWidget;
class KLT_ConfigObj;
class VRM_Config;
class VRM_ConfigUser;

class KLT_InputsWidget : public QWidget
{
    Q_OBJECT
public:
    KLT_InputsWidget(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                     const char *title, int flags);

    // Lists the inputs of a command's input list; 1.
    int FillWidget(KLT_List<KLT_U32> *inputs);
    // Makes the list equal to the rows, in order; 0 when an input could not be added.
    int UpdateInputs(KLT_List<KLT_U32> *inputs);
    // Counts the inputs: local directories, whole disks (mount points), network shares and
    // files; each network share's source ("//host/share", "host:/path") becomes a field of
    // servers. 0 when the mount table cannot be read.
    int AnalyzeInputs(KLT_ConfigObj *servers, KLT_U32 *dirs, KLT_U32 *disks, KLT_U32 *shares, KLT_U32 *files);
    // Appends one input unless it is listed already; 1 when added.
    int AddInput(KLT_U32 kind, const char *path);
    KLT_U32 GetInputCount() const;
    QTreeWidget *GetView() const { return m_view; }

signals:
    void InputsChanged();

public slots:
    void AddDirectory();
    void AddFile();
    void RemoveSelected();

private:
    QTreeWidget *m_view;
    QToolButton *m_addDir;
    QToolButton *m_addFile;
    QToolButton *m_remove;
};
