// The first-start dialog: a welcome text and one check box per option the caller adds; the
// choices become the user configuration's advanced options of the same names.
#pragma once

#include <QDialog>

#include <vector>

class QCheckBox;
class QVBoxLayout;
class VRM_Config;
class VRM_ConfigUser;

class KLT_FirstStartDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_FirstStartDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user);
    // A check box for the advanced option of that name, checked as the option is; 1.
    int AddOption(const char *name);
    // Writes the check boxes into the advanced options; 1.
    int UpdateConfig();
    const std::vector<QCheckBox *> &GetOptions() const { return m_options; }

private:
    VRM_ConfigUser *m_configUser;
    QVBoxLayout *m_optionsLayout;
    std::vector<QCheckBox *> m_options;
};
