// The pages of the analysis options dialog. Every page shows and stores fields of the command
// it is given; the dialog gives them its own copy of the command.
#pragma once

#include "KLT_Object.h"
#include "KLT_OptionRecords.h"
#include "KLT_Types.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QSpinBox;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class KLT_ConfigObj;
class KLT_SearchRuleList;
class KLT_SizeCommand;
class KLT_SizeConfigUser;
class VRM_Config;

class KLT_SizeCommandTab : public QWidget, public KLT_Object
{
    Q_OBJECT
public:
    explicit KLT_SizeCommandTab(QWidget *parent) : QWidget(parent) {}
    virtual int Validate() { return 1; }
    virtual int FillTab(KLT_SizeCommand *command) = 0;
    virtual int UpdateCommand(KLT_SizeCommand *command) = 0;
};

// General: title, levels, files per directory, sorting and the saved report.
class KLT_SizeCommandTabG : public KLT_SizeCommandTab
{
    Q_OBJECT
public:
    KLT_SizeCommandTabG(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user);
    int FillTab(KLT_SizeCommand *command) override;
    int UpdateCommand(KLT_SizeCommand *command) override;
    // Puts a picked directory into the file edit; 0 (nothing changes) when it does not fit.
    int SetSaveReportFile(const QString &path);

    QLineEdit *m_title;
    QSpinBox *m_levels;
    QSpinBox *m_files;
    QComboBox *m_sort;
    QCheckBox *m_save;
    QComboBox *m_format;
    QComboBox *m_contents;
    QLineEdit *m_file;
    QToolButton *m_browse;

public slots:
    void SaveReportClicked();
    void SaveReportFormatChanged(int);
    void BrowseSaveReportFile();

private:
    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
};

// Advanced: threads, scanning, performance, counting and the sent report.
class KLT_SizeCommandTabO : public KLT_SizeCommandTab
{
    Q_OBJECT
public:
    KLT_SizeCommandTabO(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user);
    int FillTab(KLT_SizeCommand *command) override;
    int UpdateCommand(KLT_SizeCommand *command) override;
    KLT_EmailOptions *GetSendOptions() { return &m_sendOptions; }

    QSpinBox *m_threads;
    QComboBox *m_scanMode;
    QComboBox *m_perfMode;
    QComboBox *m_dscMode;
    QCheckBox *m_send;
    QComboBox *m_format;
    QComboBox *m_contents;
    QLineEdit *m_address;
    QToolButton *m_sendOptionsButton;

public slots:
    void SendReportClicked();
    void SendReportOptionsClicked();

private:
    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
    KLT_EmailOptions m_sendOptions{9, 615, 64};
};

// Rules: the command's search rules and their logic. The page edits a copy of the rule list it
// was given; UpdateCommand writes the copy back.
class KLT_SizeCommandTabR : public KLT_SizeCommandTab
{
    Q_OBJECT
public:
    KLT_SizeCommandTabR(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params,
                        KLT_SearchRuleList *rules);
    ~KLT_SizeCommandTabR() override;
    int FillTab(KLT_SizeCommand *command) override;
    int UpdateCommand(KLT_SizeCommand *command) override;
    QTreeWidget *GetView() const { return m_view; }
    QComboBox *GetLogicCombo() const { return m_logic; }
    KLT_SearchRuleList *GetWorkRules() const { return m_work; }

public slots:
    void AddRule();
    void EditRule();
    void DeleteRule();

private slots:
    void LogicChanged(int index);
    void UpdateButtons();

private:
    void FillView(KLT_U32 select);

    KLT_SizeConfigUser *m_configUser;
    KLT_SearchRuleList *m_rules;
    KLT_SearchRuleList *m_work;
    QComboBox *m_logic;
    QTreeWidget *m_view;
    QToolButton *m_add;
    QToolButton *m_edit;
    QToolButton *m_delete;
};

// Exclude: the directories the analysis skips.
class KLT_SizeCommandTabE : public KLT_SizeCommandTab
{
    Q_OBJECT
public:
    KLT_SizeCommandTabE(QWidget *parent, VRM_Config *config);
    int FillTab(KLT_SizeCommand *command) override;
    int UpdateCommand(KLT_SizeCommand *command) override;
    int AddExcludeDirItem(const char *path);
    int ExcludeDirExists(const char *path) const;
    // The add and edit steps after the input dialog (tests call them with a value).
    int AddExcludeDirValue(const char *value);
    int EditExcludeDirValue(QTreeWidgetItem *item, const char *value);
    QTreeWidget *GetView() const { return m_view; }

public slots:
    void ExcludeDirClicked(QTreeWidgetItem *, int);
    void AddExcludeDir();
    void DeleteExcludeDir();

private:
    QTreeWidget *m_view;
    QToolButton *m_add;
    QToolButton *m_del;
};

// Actions: the command's analysis actions and the actions mode.
class KLT_SizeCommandTabA : public KLT_SizeCommandTab
{
    Q_OBJECT
public:
    KLT_SizeCommandTabA(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params);
    int FillTab(KLT_SizeCommand *command) override;
    int UpdateCommand(KLT_SizeCommand *command) override;
    int UpdateActionsView();
    QTreeWidget *GetView() const { return m_view; }
    QComboBox *GetModeCombo() const { return m_mode; }

public slots:
    void ActionClicked(QTreeWidgetItem *, int);
    void AddAction();
    void EditAction();
    void DeleteAction();

private:
    QTreeWidget *m_view;
    QToolButton *m_add;
    QToolButton *m_edit;
    QToolButton *m_delete;
    QLabel *m_modeLabel;
    QComboBox *m_mode;
    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
    KLT_ConfigObj *m_params;
    KLT_SizeCommand *m_command = nullptr;
};
