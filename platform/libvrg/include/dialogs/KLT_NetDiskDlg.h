// Network drives: the connect dialog (location, log-in) and the list of remembered drives.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class KLT_NetDisk;
class KLT_NetDiskList;
class VRM_Config;
class VRM_ConfigUser;

class KLT_ConnectNetworkDriveDlg : public QDialog
{
    Q_OBJECT
public:
    // The drives the user configuration remembers are offered while typing the location; one
    // of them fills its log-in, and its password is used when none is typed.
    KLT_ConnectNetworkDriveDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user);
    // Offers the disk's location and log-in (not its password).
    int FillDialog(const KLT_NetDisk *disk);
    // Copies the choices into the disk; 0 when the location is empty. An empty password with
    // the user name of the remembered drive of that location takes its remembered password.
    int GetData(KLT_NetDisk *disk) const;
    QLineEdit *GetShareEdit() const { return m_share; }
    QCheckBox *GetLoginCheck() const { return m_login; }
    QLineEdit *GetUserEdit() const { return m_user; }
    QLineEdit *GetPasswordEdit() const { return m_password; }

public slots:
    void accept() override;

private:
    const KLT_NetDisk *FindKnown() const;
    void ShareChanged();

    const KLT_NetDiskList *m_known = nullptr;
    QLineEdit *m_share;
    QCheckBox *m_login;
    QLineEdit *m_user;
    QLineEdit *m_password;
};

class KLT_NetDiskListDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_NetDiskListDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_NetDiskList *list);
    int FillDialog();
    QTreeWidget *GetView() const { return m_view; }

private slots:
    void RemoveDisk();

private:
    KLT_NetDiskList *m_list;
    QTreeWidget *m_view;
    QPushButton *m_remove;
};
