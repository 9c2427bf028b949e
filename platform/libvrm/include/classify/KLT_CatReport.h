// The categories of one classification pass (KLT_CatReport), with the sorting of categories
// and the two category tables that views and writers build from them.
#pragma once

#include "KLT_HashTable.h"
#include "KLT_List.h"
#include "KLT_Text.h"
#include "KLT_Types.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <string_view>
#include <unordered_map>

// One category. The texts belong to the report that holds the record.
struct tagKLT_CLS_CATEGORY
{
    char *name = nullptr;     // UTF-8 (or the raw bytes of a file system name)
    char *fileType = nullptr; // name of the first file, for file-type icons; may be null
    KLT_U32 files = 0;
    KLT_U64 space = 0;
    int selected = 0;         // written by the views' filters
    KLT_U32 index = 0;        // creation order: the natural order of pre-built categories
};

// Sorting modes of KLT_SortCategories.
inline constexpr KLT_U32 KLT_SORT_SPACE_DESC = 0;
inline constexpr KLT_U32 KLT_SORT_FILES_DESC = 1;
inline constexpr KLT_U32 KLT_SORT_SPACE_ASC = 2;
inline constexpr KLT_U32 KLT_SORT_FILES_ASC = 3;
inline constexpr KLT_U32 KLT_SORT_NAME = 4;
inline constexpr KLT_U32 KLT_SORT_NATURAL = 5;

// Sorts category records: 0 space and 1 files descending, 2 space and 3 files ascending,
// 4 by name (byte-wise), 5 in creation order; ties go by name. Other modes sort as 0.
void KLT_SortCategories(tagKLT_CLS_CATEGORY **array, KLT_U32 count, KLT_U32 mode);

class KLT_CatReport : public KLT_Object
{
public:
    KLT_CatReport() { m_nValid = 1; }
    ~KLT_CatReport() override { ClearAll(); }
    // The report owns its records and their texts: it is not copied.
    KLT_CatReport(const KLT_CatReport &) = delete;
    KLT_CatReport &operator=(const KLT_CatReport &) = delete;

    const char *GetTitle() const { return m_title; }
    void SetTitle(const char *text) { KLT_StrCopy(m_title, text, sizeof m_title); }
    KLT_U32 GetViewMode() const { return m_viewMode; }
    void SetViewMode(KLT_U32 v) { m_viewMode = v; }
    KLT_U32 GetSortMode() const { return m_sortMode; }
    void SetSortMode(KLT_U32 v) { m_sortMode = v; }
    KLT_U32 GetClsMode() const { return m_clsMode; }
    void SetClsMode(KLT_U32 v) { m_clsMode = v; }
    // The caption of the category mode ("Category" for codes without one).
    const char *GetClsModeDescription() const;
    KLT_U32 GetCatCount() const { return m_catCount; }
    void SetCatCount(KLT_U32 v) { m_catCount = v; }
    KLT_U32 GetTotalFiles() const { return m_totalFiles; }
    void SetTotalFiles(KLT_U32 v) { m_totalFiles = v; }
    KLT_U64 GetTotalSpace() const { return m_totalSpace; }
    void SetTotalSpace(KLT_U64 v) { m_totalSpace = v; }
    void AddTotals(KLT_U64 size)
    {
        ++m_totalFiles;
        m_totalSpace += size;
    }
    KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *GetCatHash() { return &m_catHash; }
    // Every category in creation order.
    KLT_List<tagKLT_CLS_CATEGORY *> *GetCatList() { return &m_catList; }
    int GetFillCatList() const { return m_fillCatList; }
    void SetFillCatList(int v) { m_fillCatList = v; }

    // The category of that name, or null.
    tagKLT_CLS_CATEGORY *FindCategory(std::string_view name) const;
    // The category of that name, made (empty) when missing; null when memory is exhausted.
    tagKLT_CLS_CATEGORY *AddCategory(std::string_view name);
    // Counts one file of the size in the category and in the totals. 0 when the category
    // cannot be made.
    int AddFile(std::string_view name, KLT_U64 size, const char *fileName);
    // Records in creation order (valid until ClearAll).
    tagKLT_CLS_CATEGORY *GetCategoryAt(KLT_U32 index) { return index < m_records.size() ? &m_records[index] : nullptr; }
    // Forgets every category and total; the title and the modes stay.
    void ClearAll();

private:
    struct Hash
    {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };

    char m_title[260] = {};
    KLT_U32 m_viewMode = 0;
    KLT_U32 m_sortMode = 0;
    KLT_U32 m_clsMode = 0;
    KLT_U32 m_catCount = 0;
    KLT_U32 m_totalFiles = 0;
    KLT_U64 m_totalSpace = 0;
    KLT_NameHashTable<tagKLT_CLS_CATEGORY *> m_catHash;
    std::deque<tagKLT_CLS_CATEGORY> m_records;
    KLT_List<tagKLT_CLS_CATEGORY *> m_catList;
    int m_fillCatList = 1;
    std::unordered_map<std::string_view, tagKLT_CLS_CATEGORY *, Hash, std::equal_to<>> m_index;
};

// A category as a printable row.
struct tagKLT_CAT_INFO
{
    char name[260];
    KLT_U32 files;
    KLT_U64 space;
};

// A plain table of categories (one per host or user in the report views).
class KLT_CatList : public KLT_List<tagKLT_CAT_INFO *>
{
public:
    KLT_CatList() { m_nValid = 1; }
    ~KLT_CatList() override;
    KLT_CatList(const KLT_CatList &) = delete;
    KLT_CatList &operator=(const KLT_CatList &) = delete;

    int AddCategory(const char *name, KLT_U32 files, KLT_U64 space);
    // Prints the table (name, files, space, share of the space) to stdout.
    int Show() { return Show(stdout); }
    int Show(FILE *out);
};

// One value of a category table: a category, or the sum of the categories left out.
struct tagKLT_CAT_VALUE
{
    char name[260];
    KLT_U32 files;
    KLT_U64 space;
    double percent; // share of the space of all categories
};

// A sortable array of the categories of an index, with a value list of the largest ones.
class KLT_CatListEx : public KLT_Object
{
public:
    KLT_CatListEx() { m_nValid = 1; }
    ~KLT_CatListEx() override;
    KLT_CatListEx(const KLT_CatListEx &) = delete;
    KLT_CatListEx &operator=(const KLT_CatListEx &) = delete;

    tagKLT_CLS_CATEGORY **GetCatList() const { return m_cats.get(); }
    KLT_U32 GetCatCount() const { return m_count; }
    KLT_List<tagKLT_CAT_VALUE *> *GetValueList() { return &m_values; }

    // Takes the categories of the index (bucket by bucket). 0 when memory is exhausted.
    int Init(KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *hash);
    void Sort(KLT_U32 mode) { KLT_SortCategories(m_cats.get(), m_count, mode); }
    // The first count categories in the current order, then one "Other Categories" value
    // for the rest when there are more.
    int BuildValueList(KLT_U32 count);

private:
    void ClearValues();

    std::unique_ptr<tagKLT_CLS_CATEGORY *[]> m_cats;
    KLT_U32 m_count = 0;
    KLT_List<tagKLT_CAT_VALUE *> m_values;
};
