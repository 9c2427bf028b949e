// Taking entries out of a report's size tree after a move or a delete. The entries leave their
// node's list and every count above them drops with them: the node's and each ancestor's
// totals (files, space, directories) and filter counters, the sizes of the ancestors' own
// entries, and the report's totals. The caller makes sure that no other thread walks the lists
// meanwhile (a classifier or filter pass stopped first).
#pragma once

#include "KLT_Types.h"

#include <string>
#include <vector>

class KLT_SizeReport;
class KLT_SizeTree;
struct tagKLT_SIZE_LIST_ITEM;

// Takes these entries of node out, in one walk of its list (entries not in it are left alone);
// the number taken out.
KLT_U32 KLT_RemoveTreeEntries(KLT_SizeReport *report, KLT_SizeTree *node, std::vector<tagKLT_SIZE_LIST_ITEM *> entries);

// An entry of a node and its path on the disk.
struct KLT_TreeEntryPath
{
    tagKLT_SIZE_LIST_ITEM *entry;
    std::string path;
};

// What is really left after an operation that removed files from the disk (one that ended,
// was stopped or partly failed): of these entries of node, each one no longer at its path
// leaves the tree, and below a directory that is still there every entry gone from it leaves,
// however deep, so that a directory keeps the files that are left in it. Each directory is
// read once, descriptor-relative, without following links. What cannot be looked at (a
// directory that cannot be opened or read) stays as it is. The number of entries taken out.
KLT_U32 KLT_PruneGoneEntries(KLT_SizeReport *report, KLT_SizeTree *node, const std::vector<KLT_TreeEntryPath> &entries);
