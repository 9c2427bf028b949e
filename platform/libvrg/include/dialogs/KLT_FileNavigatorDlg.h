// Picks disks and directories to analyse: the file system from "/" with a check box per
// directory (the model lists directories on its own thread). GetSelectedInputs gives the
// checked paths as inputs of type 0 (a directory), leaving out those inside another checked one.
#pragma once

#include "KLT_List.h"
#include "KLT_Types.h"

#include <QDialog>
#include <QFileSystemModel>
#include <QSet>

class QPushButton;
class QTreeView;
class KLT_ConfigObj;
class VRM_Config;
class VRM_ConfigUser;

class KLT_CheckableDirModel : public QFileSystemModel
{
    Q_OBJECT
public:
    explicit KLT_CheckableDirModel(QObject *parent);
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    const QSet<QString> &GetChecked() const { return m_checked; }
    void SetChecked(const QString &path, bool on);

signals:
    void CheckedChanged();

private:
    QSet<QString> m_checked;
};

class KLT_FileNavigatorDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_FileNavigatorDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params,
                         const char *title, const char *button, const char *icon);
    int FillDialog();
    // Appends the checked paths (item name) with their input type (value); 0 when none is checked.
    int GetSelectedInputs(KLT_List<KLT_U32> *inputs) const;
    KLT_CheckableDirModel *GetModel() const { return m_model; }
    QTreeView *GetView() const { return m_view; }

private:
    KLT_CheckableDirModel *m_model;
    QTreeView *m_view;
    QPushButton *m_ok;
};
