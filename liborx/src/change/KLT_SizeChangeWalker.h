// The tree comparison of two size reports: walks report 1's tree and report 2's tree together,
// depth first from the roots, and records the differences in a change report.
//
// For each pair of directories with the same path, in this order: a stop test; report 1's
// entries in list order, each matched with the first entry of report 2's directory of the same
// name (byte for byte): a matched sub-directory records its space and file-count changes and
// is compared at once, depth first; an unmatched (or file-matched) directory is deleted, its
// contents not listed; a file matched by a file may have changed size; an unmatched (or
// directory-matched) file is deleted. Then report 2's entries whose name has no entry of the
// same kind in report 1: new directories (contents not listed) and new files. Then the
// directory counts as compared.
//
// The comparison ends successfully once the change list holds the maximum of changes, checked
// after every recorded change and every compared sub-directory.
//
// Bounds: the walk uses an explicit stack, so any depth is fine. Names are matched through a
// hash index of the directory at hand (reused from directory to directory), and each directory
// on the stack keeps only the steps still to take: its changed entries and its matched
// sub-directories. Paths are built only for recorded changes and never cut.
#pragma once

#include "KLT_SizeReport.h"
#include "KLT_SizeTree.h"
#include "KLT_TreeFileRecord.h"
#include "KLT_Types.h"

#include <functional>
#include <string>
#include <vector>

class KLT_SizeChangeReport;
class KLT_VirtualEvent;

class KLT_SizeChangeWalker
{
public:
    // Called after each compared directory with the number compared so far.
    using Progress = std::function<void(KLT_U32 compared)>;

    // The stop event may be null (no stop).
    KLT_SizeChangeWalker(KLT_SizeChangeReport *report, KLT_VirtualEvent *stop, Progress progress);

    // Compares the trees; 1 on success (the limit reached included), else 0 with
    // KLT_WALK_STOPPED or KLT_ERR_NO_MEMORY.
    int Compare(const KLT_SizeTree *tree1, const KLT_SizeTree *tree2, KLT_U32 *error);

    // Peak bytes held by the walk's own structures (stack, steps, index, path texts).
    size_t GetPeakMemory() const { return m_peakMemory; }

private:
    using Item = tagKLT_SIZE_LIST_ITEM;

    // One thing to do in a directory: record a change of a type for one entry, or (type
    // kDescend) compare a matched pair of sub-directories.
    struct Step
    {
        const Item *item1;
        const Item *item2;
        KLT_U32 type;
    };
    struct Frame
    {
        size_t pathLength; // length of the parent's path, restored when the frame ends
        size_t stepBegin;
        size_t next;
        size_t stepEnd;
    };
    struct Slot
    {
        const Item *item;
        KLT_U32 hash;
    };
    static constexpr KLT_U32 kDescend = 0xFFFFFFFFu;

    // Stop test and the steps of a directory pair; 0 when stopped.
    int Enter(const KLT_SizeTree *dir1, const KLT_SizeTree *dir2, size_t path_length);
    void Plan(const KLT_SizeTree *dir1, const KLT_SizeTree *dir2);
    // Fills the index with the entries of a directory (first entry of each name).
    void BuildIndex(const KLT_SizeTree *dir);
    const Item *Find(const char *name) const;
    // Records a change; 0 when it could not be added.
    int Record(KLT_U32 type, const std::string &name, KLT_U64 value1, KLT_U64 value2);
    int IsFull() const;
    void NoteMemory();

    KLT_SizeChangeReport *m_report;
    KLT_VirtualEvent *m_stop;
    Progress m_progress;
    KLT_U32 m_flags = 0;
    KLT_U32 m_compared = 0;
    std::string m_path;
    std::string m_name;
    std::vector<Frame> m_frames;
    std::vector<Step> m_steps;
    std::vector<Slot> m_slots;
    KLT_U32 m_mask = 0;
    size_t m_peakMemory = 0;
};
