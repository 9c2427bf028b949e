// The Top Files presets: fourteen ways to look at the largest items of a report (the largest
// directories, all files, or files of a date, an access age or a category). Every Top Files
// menu is filled here and its chosen id turned into search rules here.
#pragma once

#include "KLT_Types.h"

class QMenu;
class QWidget;
class KLT_OrvandiInterface;
class KLT_SearchRuleList;
class KLT_SizeConfigUser;
class VRM_Config;
class VRM_ConfigUser;
class VRM_Update;

// Adds the fourteen entries (the id as each action's data); 1.
int KLT_OrqInitTopFilesMenu(QMenu *menu);
// Adds one entry; 1.
int KLT_OrqAddTopFilesAction(QMenu *menu, const char *icon, const char *text, KLT_U32 id);
// Appends the rules of a preset to rules: 1 when they were added; 0 for an id that has none
// (0, 1, 14 and up) or a rule the platform refuses.
int KLT_OrqInitTopFilesRules(KLT_SizeConfigUser *config_user, KLT_SearchRuleList *rules, KLT_U32 id);
// Product updates come from the distribution: nothing is downloaded or installed. Returns 1.
int KLT_OrqCheckProductUpdate(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, VRM_Update *update,
                              KLT_OrvandiInterface *server);
