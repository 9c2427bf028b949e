/*
 * Gathers file counts and sizes per category, orders the records and turns them into rows.
 * KLT_CatReport owns the records: a new name gets one entry in m_records, and the name index, the
 * hash table and, if m_fillCatList is set, the list point at that entry. AddFile feeds it one file
 * at a time. KLT_CatListEx borrows record pointers from a hash table of this kind and builds value
 * rows it owns, while KLT_CatList keeps separate rows that Show prints.
 */
#include "KLT_CatReport.h"

#include "KLT_CategoryNames.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The copy comes from malloc, so it must be released with std::free, as ClearAll does. Null means
// the allocation failed.
char *CopyText(std::string_view text)
{
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy) {
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = 0;
    }
    return copy;
}

int CompareNames(const tagKLT_CLS_CATEGORY *a, const tagKLT_CLS_CATEGORY *b)
{
    int c = std::strcmp(a->name ? a->name : "", b->name ? b->name : "");
    return c;
}

} // namespace

// Equal counts or sizes fall back to the name and then to the index, so records with distinct
// indexes have one fixed order even though std::sort is not stable. A mode without a case sorts by
// space, largest first.
void KLT_SortCategories(tagKLT_CLS_CATEGORY **array, KLT_U32 count, KLT_U32 mode)
{
    if (!array || count < 2)
        return;
    auto less = [mode](const tagKLT_CLS_CATEGORY *a, const tagKLT_CLS_CATEGORY *b) {
        switch (mode) {
        case KLT_SORT_FILES_DESC:
            if (a->files != b->files)
                return a->files > b->files;
            break;
        case KLT_SORT_SPACE_ASC:
            if (a->space != b->space)
                return a->space < b->space;
            break;
        case KLT_SORT_FILES_ASC:
            if (a->files != b->files)
                return a->files < b->files;
            break;
        case KLT_SORT_NAME: break;
        case KLT_SORT_NATURAL: return a->index < b->index;
        default:
            if (a->space != b->space)
                return a->space > b->space;
            break;
        }
        int c = CompareNames(a, b);
        return c != 0 ? c < 0 : a->index < b->index;
    };
    std::sort(array, array + count, less);
}

// ---- KLT_CatReport -----------------------------------------------------------------------------

const char *KLT_CatReport::GetClsModeDescription() const { return VRM_GetClsModeDescription(m_clsMode); }

tagKLT_CLS_CATEGORY *KLT_CatReport::FindCategory(std::string_view name) const
{
    auto it = m_index.find(name);
    return it == m_index.end() ? nullptr : it->second;
}

// Returns the existing record for a known name, or null when memory runs out. Raw pointers to the
// new element are stored and returned, so m_records must not move its elements when it grows.
tagKLT_CLS_CATEGORY *KLT_CatReport::AddCategory(std::string_view name)
{
    if (auto *found = FindCategory(name))
        return found;
    char *copy = CopyText(name);
    if (!copy)
        return nullptr;
    try {
        m_records.emplace_back();
        tagKLT_CLS_CATEGORY *cat = &m_records.back();
        cat->name = copy;
        cat->index = static_cast<KLT_U32>(m_records.size() - 1);
        // The key is a view into copy, not a string of its own, so copy must live as long as the
        // index entry and the entry must be erased before copy is freed.
        m_index.emplace(std::string_view(copy, name.size()), cat);
        if (!m_catHash.AddItem(copy, cat) || (m_fillCatList && !m_catList.AddItemToTail(cat, cat->index))) {
            m_index.erase(std::string_view(copy, name.size()));
            m_records.pop_back();
            std::free(copy);
            return nullptr;
        }
        ++m_catCount;
        return cat;
    } catch (const std::bad_alloc &) {
        // Comparing the pointers shows how far the attempt got: if emplace_back itself threw, the
        // last record belongs to an earlier name and must stay.
        if (!m_records.empty() && m_records.back().name == copy) {
            m_index.erase(std::string_view(copy, name.size()));
            m_records.pop_back();
        }
        std::free(copy);
        return nullptr;
    }
}

int KLT_CatReport::AddFile(std::string_view name, KLT_U64 size, const char *fileName)
{
    tagKLT_CLS_CATEGORY *cat = AddCategory(name);
    if (!cat)
        return 0;
    // The type text comes from the first call that has one. If that copy fails it stays null and a
    // later file tries again, while the counters still advance.
    if (!cat->fileType && fileName)
        cat->fileType = CopyText(fileName);
    ++cat->files;
    cat->space += size;
    AddTotals(size);
    return 1;
}

void KLT_CatReport::ClearAll()
{
    // The list, the hash table and the index refer to the records and their names, so they are
    // emptied before the texts are freed. Pointers returned by AddCategory are invalid afterwards.
    m_catList.Clear();
    m_catHash.DeleteBuckets();
    m_index.clear();
    for (auto &cat : m_records) {
        std::free(cat.name);
        std::free(cat.fileType);
    }
    m_records.clear();
    m_catCount = 0;
    m_totalFiles = 0;
    m_totalSpace = 0;
}

// ---- KLT_CatList --------------------------------------------------------------------------------

KLT_CatList::~KLT_CatList()
{
    // The list items hold plain pointers, so the infos are deleted here before Clear drops the
    // items.
    for (Item *it = GetHead(); it; it = it->next)
        delete it->GetValue();
    Clear();
}

int KLT_CatList::AddCategory(const char *name, KLT_U32 files, KLT_U64 space)
{
    auto *info = new (std::nothrow) tagKLT_CAT_INFO{};
    if (!info)
        return 0;
    KLT_StrCopy(info->name, name ? name : "", sizeof info->name);
    info->files = files;
    info->space = space;
    if (!AddItemToTail(info)) {
        delete info;
        return 0;
    }
    return 1;
}

int KLT_CatList::Show(FILE *out)
{
    // A first pass sums the space because each share needs the total: 25 bytes out of 100 prints
    // 25.00%. A zero total prints 0.00% and avoids the division.
    KLT_U64 total = 0;
    for (Item *it = GetHead(); it; it = it->next)
        total += it->GetValue()->space;
    for (Item *it = GetHead(); it; it = it->next) {
        const tagKLT_CAT_INFO *info = it->GetValue();
        double share = total ? 100.0 * static_cast<double>(info->space) / static_cast<double>(total) : 0.0;
        std::fprintf(out, "%-40s %10" PRIu32 " %16" PRIu64 " %6.2f%%\n", info->name, info->files, info->space, share);
    }
    return 1;
}

// ---- KLT_CatListEx --------------------------------------------------------------------------------

KLT_CatListEx::~KLT_CatListEx() { ClearValues(); }

void KLT_CatListEx::ClearValues()
{
    for (auto *it = m_values.GetHead(); it; it = it->next)
        delete it->GetValue();
    m_values.Clear();
}

// Flattens the buckets into an array in bucket order, counting first and filling second, so the
// table must not change in between. The records stay the property of whoever filled the table and
// must outlive this object's use of them.
int KLT_CatListEx::Init(KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *hash)
{
    ClearValues();
    m_cats.reset();
    m_count = 0;
    if (!hash)
        return 0;
    KLT_U32 count = 0;
    for (KLT_U32 b = 0; b < hash->BucketCount(); ++b)
        if (auto *bucket = hash->GetBucket(b))
            count += bucket->Count();
    // An empty table still gets one slot, so a null m_cats here means only that the allocation
    // failed.
    m_cats.reset(new (std::nothrow) tagKLT_CLS_CATEGORY *[count ? count : 1]);
    if (!m_cats)
        return 0;
    for (KLT_U32 b = 0; b < hash->BucketCount(); ++b)
        if (auto *bucket = hash->GetBucket(b))
            for (auto *it = bucket->GetHead(); it; it = it->next)
                m_cats[m_count++] = it->GetValue();
    return 1;
}

// Rows follow the current order of m_cats, so sorting has to happen before this call. With five
// categories and count 3, rows 0 to 2 are listed and 3 and 4 are summed into a fourth row; count 0
// puts everything into that one row. Percentages refer to the total of all categories.
int KLT_CatListEx::BuildValueList(KLT_U32 count)
{
    ClearValues();
    KLT_U64 total = 0;
    for (KLT_U32 i = 0; i < m_count; ++i)
        total += m_cats[i]->space;
    auto add = [&](const char *name, KLT_U32 files, KLT_U64 space) {
        auto *value = new (std::nothrow) tagKLT_CAT_VALUE{};
        if (!value)
            return false;
        KLT_StrCopy(value->name, name, sizeof value->name);
        value->files = files;
        value->space = space;
        value->percent = total ? 100.0 * static_cast<double>(space) / static_cast<double>(total) : 0.0;
        if (!m_values.AddItemToTail(value)) {
            delete value;
            return false;
        }
        return true;
    };
    KLT_U32 shown = m_count < count ? m_count : count;
    for (KLT_U32 i = 0; i < shown; ++i)
        if (!add(m_cats[i]->name, m_cats[i]->files, m_cats[i]->space))
            return 0;
    if (shown < m_count) {
        KLT_U32 files = 0;
        KLT_U64 space = 0;
        for (KLT_U32 i = shown; i < m_count; ++i) {
            files += m_cats[i]->files;
            space += m_cats[i]->space;
        }
        if (!add("Other Categories", files, space))
            return 0;
    }
    return 1;
}
