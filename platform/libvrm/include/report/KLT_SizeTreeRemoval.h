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

// What is really left after an operation that removed files from the disk (one that ended,
// was stopped or partly failed): of these entries of node, each one no longer at its place leaves
// the tree, and below a directory that is still there every entry gone from it leaves, however
// deep, so that a directory keeps the files that are left in it. An entry whose name now holds
// something of another kind (a link, a FIFO or a file in the place of a directory, a directory
// or a link in the place of a file) is gone. The
// places are those the scan read: each input by the path the user gave, and every name below it
// opened beneath its directory's descriptor without following a link (save a link the scan
// followed), each directory read once. What cannot be looked at (a directory that cannot be
// opened or read) stays as it is. The number of entries taken out.
KLT_U32 KLT_PruneGoneEntries(KLT_SizeReport *report, KLT_SizeTree *node, const std::vector<tagKLT_SIZE_LIST_ITEM *> &entries);

// The same after an operation on these full paths (its inputs, as the windows build them from
// the tree), in whichever window it ran: the report's entries at those paths are looked at, those
// of the deepest directories first; paths the tree does not hold are left out. *current (a node
// of the report's tree, when given) becomes the deepest node still there on its path. The number
// of entries taken out.
KLT_U32 KLT_PruneGonePaths(KLT_SizeReport *report, const std::vector<std::string> &paths, KLT_SizeTree **current);

// Of files listed by their full paths without a tree (a classification's files, the largest
// files of stored reports): which are gone, in the order given. Each name is looked at in its
// directory, opened once by the path as given (a link there followed), without following a link
// at the name: gone when nothing of that name is there, or a directory is. The files of a
// directory that cannot be opened for another reason count as there.
std::vector<bool> KLT_FindGoneFiles(const std::vector<std::string> &paths);
