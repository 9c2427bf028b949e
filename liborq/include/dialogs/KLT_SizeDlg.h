// The analysis command dialog. Its option pages are not built yet: the dialog accepts the
// profile as it is (exec gives 1 without showing anything), so analyses run with the profile's
// stored options.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

class KLT_ConfigObj;
class KLT_SizeCommand;
class KLT_SizeConfigUser;
class VRM_Config;

class KLT_SizeDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_SizeDlg(QWidget *parent, VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *params,
                KLT_SizeCommand *command, KLT_U32 flags);
    int FillDialog(KLT_SizeCommand *command);
    int UpdateCommand(KLT_SizeCommand *command);
    // Missing: the option pages. Accepts the profile unchanged.
    int exec() override;
};

class QMenu;
// Fills a Top Files menu with the presets. Missing: the presets; the menu stays empty.
int KLT_OrqInitTopFilesMenu(QMenu *menu);
