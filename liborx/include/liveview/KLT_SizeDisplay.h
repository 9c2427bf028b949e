// The live rows of a running analysis, kept apart from the widgets that paint them.
//
// KLT_SizeDisplay picks the largest entries (at most 40) of the shown size-tree node in the
// profile's sorting mode; its rows point at the tree's own entries, whose counters the scan
// threads keep growing (the tree is safe to walk while it grows, KLT_SizeTree.h).
// KLT_FilterDisplay copies the classifier's categories under the categories lock of the
// scan hand-off and keeps the first 20 in sorting order.
//
// Both refresh only on change: the size display when the node's entry count, files or space
// changed, the filter display when the classified-file count changed.
#pragma once

#include "KLT_CatReport.h"
#include "KLT_SizeTree.h"
#include "KLT_Types.h"

#include <deque>
#include <string>
#include <vector>

class KLT_ScanHandOff;
class KLT_SizeClassifier;

class KLT_SizeDisplay
{
public:
    explicit KLT_SizeDisplay(KLT_U32 sorting_mode) : m_sortingMode(sorting_mode) {}

    // Shows the entries of the node: 1 when the rows changed, 0 when nothing changed.
    int UpdateView(KLT_SizeTree *node);
    const std::vector<tagKLT_SIZE_LIST_ITEM *> &GetRows() const { return m_rows; }
    // Sum of the sizes of the node's entries (the bars' 100 %), and of their files: the node's
    // totals as far as the scan has counted them.
    KLT_U64 GetTotalSpace() const { return m_totalSpace; }
    KLT_U64 GetTotalFiles() const { return m_lastFiles; }
    KLT_SizeTree *GetShownNode() const { return m_node; }
    KLT_U32 GetMaxRows() const { return m_maxRows; }
    void SetMaxRows(KLT_U32 n) { m_maxRows = n; }
    KLT_U32 GetSortingMode() const { return m_sortingMode; }
    void SetSortingMode(KLT_U32 mode) { m_sortingMode = mode; }
    // Forget the node and the rows; both 1.
    int Reset();
    int ClearAll();

    // Orders entries and keeps the first keep: 0 space and 1 files descending, 2 space and 3 files
    // ascending (equal keys in list order). 0 (list untouched, logged) for any other mode.
    static int SortItems(std::vector<tagKLT_SIZE_LIST_ITEM *> &items, KLT_U32 mode, size_t keep);
    // The counts a row shows: files below a directory (1 for a file), space, directories.
    static KLT_U32 ItemFiles(const tagKLT_SIZE_LIST_ITEM *item);
    static KLT_U64 ItemSpace(const tagKLT_SIZE_LIST_ITEM *item);
    static KLT_U32 ItemDirs(const tagKLT_SIZE_LIST_ITEM *item);

private:
    KLT_SizeTree *m_node = nullptr;
    std::vector<tagKLT_SIZE_LIST_ITEM *> m_rows;
    KLT_U64 m_totalSpace = 0;
    KLT_U32 m_maxRows = 40;
    KLT_U32 m_sortingMode;
    // What the last refresh saw: entries, files, space.
    KLT_U32 m_lastCount = 0;
    KLT_U64 m_lastFiles = 0;
    KLT_U64 m_lastSpace = 0;
    bool m_shown = false;
};

class KLT_FilterDisplay
{
public:
    explicit KLT_FilterDisplay(KLT_U32 sorting_mode) : m_sortingMode(sorting_mode) {}

    // Copies the categories when the classified-file count changed: 1 when the rows changed.
    // The GUI thread waits at most KLT_ScanHandOff::kGuiLockWaitMs for the categories lock;
    // when a scan thread keeps it longer, 0 and the count stays due for the next call.
    int UpdateView(KLT_ScanHandOff *hand_off, KLT_SizeClassifier *classifier, KLT_U32 file_count);
    // The shown categories: copies owned by the display, in sorting order.
    const std::vector<tagKLT_CLS_CATEGORY *> &GetRows() const { return m_rows; }
    KLT_U64 GetTotalSpace() const { return m_totalSpace; }
    KLT_U32 GetMaxRows() const { return m_maxRows; }
    KLT_U32 GetSortingMode() const { return m_sortingMode; }
    void SetSortingMode(KLT_U32 mode) { m_sortingMode = mode; }
    // Forgets the rows; 1.
    int Clear();

private:
    std::deque<tagKLT_CLS_CATEGORY> m_records;
    std::deque<std::string> m_texts;
    std::vector<tagKLT_CLS_CATEGORY *> m_rows;
    KLT_U64 m_totalSpace = 0;
    KLT_U32 m_maxRows = 20;
    KLT_U32 m_lastFileCount = 0;
    KLT_U32 m_sortingMode;
};
