// Evaluation of a profile's analysis actions against a finished analysis: each action whose
// condition holds for a directory of the tree leaves a KLT_SizeActionResult (status 1) in the
// report's list and counts on that directory's node.
//
// Condition modes: 0 each input directory, 1 each directory directly under the condition
// directory, 2 the condition directory itself. Types: 0 more than, 1 less than, 2 exactly.
// Units: 0 files; 1-3 MB, GB, TB of data; 4-6 MB, GB, TB of free space; 7 percent of free
// space (units of 1024; free space from statvfs of the directory). "Exactly" compares whole
// units.
//
// Every directory is evaluated with its whole path, however long. A result whose directory
// path does not fit its 4096-byte field holds it shortened in the middle, which is logged.
#pragma once

#include "KLT_Types.h"

class KLT_SizeActionList;
class KLT_SizeAction;
class KLT_SizeReport;
class KLT_SizeTree;

// Appends the results of every action that holds; the number appended.
KLT_U32 KLT_EvaluateSizeActions(KLT_SizeReport *report, const KLT_SizeActionList *actions);

// 1 when the action's condition holds for the directory node (path: its full path, of any
// length, for the free-space units).
int KLT_IsSizeActionTriggered(const KLT_SizeAction *action, KLT_SizeTree *node, const char *path);
