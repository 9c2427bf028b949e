// The network dialogs the Directories pane drives, each run modally; 1 when accepted.
#pragma once

#include "KLT_List.h"
#include "KLT_Types.h"

class QWidget;
class KLT_NetEnumManager;
class KLT_NetEnumShare;
class VRM_Config;
class VRM_ConfigUser;

// The progress dialog of a running search (multi: more than one server is searched): 1 when it
// ended accepted, 0 when cancelled, -1 when it could not start.
int KLT_RunNetEnumDlg(QWidget *parent, KLT_NetEnumManager *manager, int multi);
// The shares found, to pick from; the picked share paths appended as item names.
int KLT_RunSharesBrowseDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, KLT_NetEnumManager *manager,
                           KLT_List<KLT_U32> *shares);
// The shares of a list, to pick from; the picked ones keep their selection flag, the others lose it.
int KLT_RunNetSharesDlg(QWidget *parent, KLT_NetEnumManager *manager, KLT_List<KLT_NetEnumShare *> *shares);
// Host names or addresses (text of at most size - 1 bytes) and the enumeration mode.
int KLT_RunNetEnumSharesDlg(QWidget *parent, const char *title, KLT_U32 *mode, char *text, KLT_U32 size);
// The servers found, to pick from (their selection flags) and the enumeration mode.
int KLT_RunNetServersDlg(QWidget *parent, KLT_NetEnumManager *manager, KLT_U32 *mode);
