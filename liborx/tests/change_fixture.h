// Small size reports for the change tests, built from entry lists, and a plain recursive
// comparison to check the change walker against.
#pragma once

#include "KLT_SizeChangeReport.h"
#include "KLT_SizeReport.h"
#include "KLT_Types.h"

#include <memory>
#include <string>
#include <vector>

// One entry: its path as components joined by "|" (the first component is the top entry, for
// example "/data" or "/"), its size (files) and its kind. Parents come before their entries.
struct ChangeEntry
{
    std::string path;
    KLT_U64 size = 0;
    bool dir = false;
};

inline ChangeEntry D(const std::string &path) { return ChangeEntry{path, 0, true}; }
inline ChangeEntry F(const std::string &path, KLT_U64 size) { return ChangeEntry{path, size, false}; }

// A report whose tree holds the entries, with the catalogue totals taken from the tree.
std::unique_ptr<KLT_SizeReport> MakeReport(const std::vector<ChangeEntry> &entries, KLT_AbsTime time = 0);
// Appends a chain of directories of the given depth under a top entry, with one file of the
// given size at the bottom.
void AddChain(KLT_SizeReport *report, const char *top, KLT_U32 depth, KLT_U64 size);

// One change as (type, name, value 1, value 2).
struct ChangeRow
{
    KLT_U32 type;
    std::string name;
    KLT_U64 value1;
    KLT_U64 value2;
    bool operator==(const ChangeRow &o) const
    {
        return type == o.type && name == o.name && value1 == o.value1 && value2 == o.value2;
    }
};
std::vector<ChangeRow> Rows(const KLT_SizeChangeReport &report);
std::string ToString(const std::vector<ChangeRow> &rows);

// The comparison written plainly: recursion, a linear search per entry. Appends to the rows
// and returns false when the maximum was reached.
void ReferenceCompare(const KLT_SizeReport &report1, const KLT_SizeReport &report2, KLT_U32 flags, KLT_U32 max,
                      std::vector<ChangeRow> *rows);
