/*
 * Builds small size reports in memory from flat entry lists and works out the changes between two
 * reports by simple recursion, as the expected result for tests. Entries go through a tree writer
 * into the report's tree; the writer's scope ends before the report's totals are copied from the
 * tree root. Rows read from a change report and rows computed here share one form, so both can be
 * turned into text and compared. The comparison appends to the caller's list, whose length is also
 * the count held against the maximum.
 */
#include "change_fixture.h"

#include "KLT_SizeChange.h"
#include "KLT_SizeTreeWriter.h"

#include <cstring>
#include <map>
#include <sstream>

namespace {

// Runs after the tree is filled, since it copies the root's figures as they stand. A time of 0
// leaves the report's time as it was, so AddChain can refresh the totals alone.
void SetTotals(KLT_SizeReport *report, KLT_AbsTime time)
{
    KLT_SizeTree *root = report->GetSizeTree();
    report->SetTotalSpace(root->GetTotalSpace());
    report->SetTotalFiles(root->GetTotalFiles());
    report->SetTotalDirs(root->GetTotalDirs());
    if (time)
        report->SetAbsTime(time);
}

// Gives null both for an absent name and for an item with no subtree.
KLT_SizeTree *FindChild(KLT_SizeTree *dir, const std::string &name)
{
    tagKLT_SIZE_LIST_ITEM *item = nullptr;
    if (dir->GetItem(name.c_str(), &item) && item->GetSubTree())
        return item->GetSubTree();
    return nullptr;
}

} // namespace

std::unique_ptr<KLT_SizeReport> MakeReport(const std::vector<ChangeEntry> &entries, KLT_AbsTime time)
{
    auto report = std::make_unique<KLT_SizeReport>(nullptr, nullptr, nullptr);
    report->SetCommandName("Daily scan");
    report->SetHostName("host1");
    report->SetUserName("alice");
    report->SetInputDescription("/data");
    {
        KLT_SizeTreeWriter writer(report->GetSizeTree());
        for (const ChangeEntry &e : entries) {
            KLT_SizeTree *parent = report->GetSizeTree();
            std::string rest = e.path;
            size_t bar;
            // Walks down from the root: "/data|a|f1" looks up "/data", then "a", and leaves "f1"
            // as the name to add. The bar separates components because a top entry's name holds
            // slashes itself.
            while ((bar = rest.find('|')) != std::string::npos) {
                parent = FindChild(parent, rest.substr(0, bar));
                rest = rest.substr(bar + 1);
            }
            KLT_SizeEntryInfo info;
            info.size = e.size;
            if (e.dir)
                writer.AddDirectory(parent, rest.data(), rest.size(), info);
            else
                writer.AddFile(parent, rest.data(), rest.size(), info, e.size);
        }
    }
    SetTotals(report.get(), time);
    return report;
}

void AddChain(KLT_SizeReport *report, const char *top, KLT_U32 depth, KLT_U64 size)
{
    {
        KLT_SizeTreeWriter writer(report->GetSizeTree());
        KLT_SizeEntryInfo info;
        // Depth counts the directories below the top one, so a depth of 4096 makes 4097 in all.
        KLT_SizeTree *dir = writer.AddDirectory(report->GetSizeTree(), top, std::strlen(top), info);
        for (KLT_U32 i = 0; i < depth; ++i)
            dir = writer.AddDirectory(dir, "d", 1, info);
        info.size = size;
        writer.AddFile(dir, "f", 1, info, size);
    }
    SetTotals(report, 0);
}

std::vector<ChangeRow> Rows(const KLT_SizeChangeReport &report)
{
    std::vector<ChangeRow> rows;
    for (auto *item = report.GetChangeList()->GetHead(); item; item = item->next) {
        const KLT_SizeChange *c = item->GetValue();
        // A change without a name, such as a total, gives null, from which a std::string must not
        // be built.
        rows.push_back(ChangeRow{c->GetChangeType(), c->GetName() ? c->GetName() : "", c->GetValue1(), c->GetValue2()});
    }
    return rows;
}

std::string ToString(const std::vector<ChangeRow> &rows)
{
    std::ostringstream s;
    for (const auto &r : rows)
        s << r.type << " " << r.name << " " << r.value1 << " " << r.value2 << "\n";
    return s.str();
}

namespace {

struct Reference
{
    // Bits: 1 space of directories and total, 2 their file counts, 4 new directories, 8 deleted
    // directories, 0x10 file sizes, 0x20 new files, 0x40 deleted files.
    KLT_U32 flags;
    KLT_U32 max;
    std::vector<ChangeRow> *rows;

    static const tagKLT_SIZE_LIST_ITEM *Find(const KLT_SizeTree *dir, const char *name)
    {
        for (auto *i = dir->GetFirstItem(); i; i = i->GetNext())
            if (std::strcmp(i->GetName(), name) == 0)
                return i;
        return nullptr;
    }
    static std::string DirPath(const std::string &path, const char *name)
    {
        // No slash goes before a top entry or after "/": "/data" under the empty path stays
        // "/data".
        return path.empty() || path.back() == '/' ? path + name : path + "/" + name;
    }
    static std::string FilePath(const std::string &path, const char *name)
    {
        // Unlike in DirPath, an empty path gets a slash: file "x" in the report root becomes "/x".
        return !path.empty() && path.back() == '/' ? path + name : path + "/" + name;
    }
    bool Add(KLT_U32 type, const std::string &name, KLT_U64 v1, KLT_U64 v2)
    {
        // The row goes in before the test, so a walk that starts at or above the maximum can still
        // record one change.
        rows->push_back(ChangeRow{type, name, v1, v2});
        return rows->size() < max;
    }
    // false when the maximum was reached.
    bool Compare(const KLT_SizeTree *a, const KLT_SizeTree *b, const std::string &path)
    {
        for (auto *i = a->GetFirstItem(); i; i = i->GetNext()) {
            auto *j = Find(b, i->GetName());
            if (i->IsDirectory()) {
                std::string p = DirPath(path, i->GetName());
                if (j && j->IsDirectory()) {
                    auto *s = i->GetSubTree(), *t = j->GetSubTree();
                    if ((flags & 1) && s->GetTotalSpace() != t->GetTotalSpace() &&
                        !Add(2, p, s->GetTotalSpace(), t->GetTotalSpace()))
                        return false;
                    if ((flags & 2) && s->GetTotalFiles() != t->GetTotalFiles() &&
                        !Add(3, p, s->GetTotalFiles(), t->GetTotalFiles()))
                        return false;
                    // The size test also ends the walk when the totals alone had filled the list
                    // and the subtree added nothing.
                    if (!Compare(s, t, p) || rows->size() >= max)
                        return false;
                } else if ((flags & 8) &&
                           !Add(7, p, i->GetSubTree()->GetTotalSpace(), i->GetSubTree()->GetTotalFiles())) {
                    return false;
                }
            } else if (j && !j->IsDirectory()) {
                if ((flags & 0x10) && i->GetSize() != j->GetSize() &&
                    !Add(4, FilePath(path, i->GetName()), i->GetSize(), j->GetSize()))
                    return false;
            } else if ((flags & 0x40) && !Add(8, FilePath(path, i->GetName()), i->GetSize(), 1)) {
                return false;
            }
        }
        // Second pass, for entries b has and a lacks. A name whose kind differs was handled as
        // deleted above and is handled as new here, so it can give two rows.
        for (auto *j = b->GetFirstItem(); j; j = j->GetNext()) {
            auto *i = Find(a, j->GetName());
            if (i && (i->IsDirectory() != 0) == (j->IsDirectory() != 0))
                continue;
            if (j->IsDirectory()) {
                if ((flags & 4) &&
                    !Add(5, DirPath(path, j->GetName()), j->GetSubTree()->GetTotalSpace(),
                         j->GetSubTree()->GetTotalFiles()))
                    return false;
            } else if ((flags & 0x20) && !Add(6, FilePath(path, j->GetName()), j->GetSize(), 1)) {
                return false;
            }
        }
        return true;
    }
};

} // namespace

void ReferenceCompare(const KLT_SizeReport &report1, const KLT_SizeReport &report2, KLT_U32 flags, KLT_U32 max,
                      std::vector<ChangeRow> *rows)
{
    // Pushed directly and not through Add: the maximum does not hold the totals back, yet they
    // count towards it.
    if ((flags & 1) && report1.GetTotalSpace() != report2.GetTotalSpace())
        rows->push_back(ChangeRow{0, "", report1.GetTotalSpace(), report2.GetTotalSpace()});
    if ((flags & 2) && report1.GetTotalFiles() != report2.GetTotalFiles())
        rows->push_back(ChangeRow{1, "", report1.GetTotalFiles(), report2.GetTotalFiles()});
    Reference ref{flags, max, rows};
    ref.Compare(report1.GetSizeTree(), report2.GetSizeTree(), "");
}
