// Three-way merge of configuration trees, as a program saves its configuration beside others:
// the changes it made (from `base`, the configuration as it last read or wrote it, to `mine`)
// are applied to the configuration as it is on disk now (`disk`, changed in place), so that what
// other programs saved meanwhile stays.
//
// Children are matched by kind and name; objects of one name by the text of their field "Name"
// (else "Id") when they have one, else by their place among the objects of that name. A child
// that mine holds as base held it is left as disk has it (also when disk no longer has it); one
// that mine added or changed replaces disk's, or is appended; one that mine removed goes. An
// object that mine changed and that disk changed too is merged child by child, `depth` levels
// down. A counter field (a name "Next...Id") takes the larger of mine and disk. `write` is mine
// as it is to be written (the same tree, its secrets sealed), where mine is its plain form that
// compares equal from one save to the next.
#pragma once

#include "KLT_Types.h"

class KLT_ConfigObj;

// 1 when merged; 0 when memory ran out (disk is then partly merged).
int KLT_MergeConfigChanges(KLT_ConfigObj *disk, const KLT_ConfigObj &base, const KLT_ConfigObj &mine,
                           const KLT_ConfigObj &write, KLT_U32 depth);
