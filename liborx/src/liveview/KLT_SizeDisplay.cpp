/*
 * Chooses and sorts the rows a view shows, at most m_maxRows, and tells by the result of
 * UpdateView whether they were rebuilt. KLT_SizeDisplay walks a tree node and keeps pointers to
 * its items, so its rows are good only as long as those items. KLT_FilterDisplay instead copies
 * the category records under the categories lock and sorts the copies after releasing it, so its
 * rows do not depend on the classifier's table.
 */
#include "KLT_SizeDisplay.h"

#include "KLT_Report.h"
#include "KLT_ScanHandOff.h"
#include "KLT_SizeClassifier.h"

#include <algorithm>
#include <cstring>

// A subtree counts with its totals, a plain item as one file. An extra link counts as no file and,
// in ItemSpace, as no space.
KLT_U32 KLT_SizeDisplay::ItemFiles(const tagKLT_SIZE_LIST_ITEM *item)
{
    const KLT_SizeTree *sub = item->GetSubTree();
    return sub ? sub->GetTotalFiles() : item->IsExtraLink() ? 0 : 1;
}

KLT_U64 KLT_SizeDisplay::ItemSpace(const tagKLT_SIZE_LIST_ITEM *item)
{
    const KLT_SizeTree *sub = item->GetSubTree();
    return sub ? sub->GetTotalSpace() : item->IsExtraLink() ? 0 : item->GetSize();
}

KLT_U32 KLT_SizeDisplay::ItemDirs(const tagKLT_SIZE_LIST_ITEM *item)
{
    const KLT_SizeTree *sub = item->GetSubTree();
    return sub ? sub->GetTotalDirs() : 0;
}

// Modes 0 and 2 sort by space, 1 and 3 by files; 0 and 1 put the largest first. The list is cut to
// the first keep rows, and an invalid mode leaves it untouched.
int KLT_SizeDisplay::SortItems(std::vector<tagKLT_SIZE_LIST_ITEM *> &items, KLT_U32 mode, size_t keep)
{
    if (mode > 3) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeDisplay::SortCategories: invalid sorting mode - %u", mode);
        return 0;
    }
    // Equal keys keep the list order, so a refresh never reshuffles rows of equal size.
    struct Keyed
    {
        KLT_U64 key;
        size_t index;
        tagKLT_SIZE_LIST_ITEM *item;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        keyed.push_back({mode == 0 || mode == 2 ? ItemSpace(items[i]) : ItemFiles(items[i]), i, items[i]});
    bool descending = mode < 2;
    auto less = [descending](const Keyed &a, const Keyed &b) {
        if (a.key != b.key)
            return descending ? a.key > b.key : a.key < b.key;
        return a.index < b.index;
    };
    keep = std::min(keep, keyed.size());
    auto kept = keyed.begin() + static_cast<std::ptrdiff_t>(keep);
    // With 1000 items, keeping all sorts everything, keeping 100 (below 1000 / 8 = 125) uses a
    // partial sort, and keeping 125 to 999 selects first and then sorts the selection.
    if (keep == keyed.size()) {
        std::sort(keyed.begin(), keyed.end(), less);
    } else if (keep < keyed.size() / 8) {
        std::partial_sort(keyed.begin(), kept, keyed.end(), less);
    } else {
        // A large share kept: the heap of a partial sort costs more than a selection and a sort.
        std::nth_element(keyed.begin(), kept, keyed.end(), less);
        std::sort(keyed.begin(), kept, less);
    }
    items.clear();
    for (size_t i = 0; i < keep; ++i)
        items.push_back(keyed[i].item);
    return 1;
}

int KLT_SizeDisplay::UpdateView(KLT_SizeTree *node)
{
    // Another node drops the remembered totals, which could otherwise match by chance and suppress
    // the refresh.
    if (node != m_node) {
        Reset();
        m_node = node;
    }
    if (!node)
        return 0;
    // One walk reads each entry once: its counts go into the sums and its key into a heap of the
    // rows kept so far, so a large directory is neither copied nor read a second time.
    struct Keyed
    {
        KLT_U64 key;
        KLT_U32 index;
        tagKLT_SIZE_LIST_ITEM *item;
    };
    KLT_U32 mode = m_sortingMode;
    bool valid = mode <= 3;
    bool by_space = mode == 0 || mode == 2;
    bool descending = mode < 2;
    // Under this order the heap's front is the row that would be shown last, so it is the one to
    // give up.
    auto less = [descending](const Keyed &a, const Keyed &b) {
        if (a.key != b.key)
            return descending ? a.key > b.key : a.key < b.key;
        return a.index < b.index;
    };
    std::vector<Keyed> kept;
    kept.reserve(std::min<size_t>(m_maxRows, node->GetItemCount()));
    KLT_U64 files = 0, space = 0;
    KLT_U32 count = 0;
    for (tagKLT_SIZE_LIST_ITEM *item = node->GetFirstItem(); item; item = item->GetNext(), ++count) {
        KLT_U32 item_files = ItemFiles(item);
        KLT_U64 item_space = ItemSpace(item);
        files += item_files;
        space += item_space;
        // The sums still need each item, but with no rows allowed the heap stays empty and has no
        // front to compare.
        if (m_maxRows == 0)
            continue;
        // With an invalid mode there is no heap, and the first m_maxRows items stay in list order.
        Keyed row{valid && by_space ? item_space : (valid ? item_files : 0), count, item};
        if (kept.size() < m_maxRows) {
            kept.push_back(row);
            if (valid)
                std::push_heap(kept.begin(), kept.end(), less);
        } else if (valid && less(row, kept.front())) {
            // Limit 2, largest first, sizes 5, 9, 7: the front is 5, so 7 replaces it and the
            // final sort gives 9, 7.
            std::pop_heap(kept.begin(), kept.end(), less);
            kept.back() = row;
            std::push_heap(kept.begin(), kept.end(), less);
        }
    }
    // Only these three sums are compared. A change that leaves them equal, such as another sorting
    // mode, shows only after a Reset.
    if (m_shown && count == m_lastCount && files == m_lastFiles && space == m_lastSpace)
        return 0;
    m_shown = true;
    m_lastCount = count;
    m_lastFiles = files;
    m_lastSpace = space;
    m_totalSpace = space;
    if (valid)
        std::sort_heap(kept.begin(), kept.end(), less);
    else
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeDisplay::SortCategories: invalid sorting mode - %u", mode);
    std::vector<tagKLT_SIZE_LIST_ITEM *> rows;
    rows.reserve(kept.size());
    for (const Keyed &row : kept)
        rows.push_back(row.item);
    m_rows = std::move(rows);
    return 1;
}

int KLT_SizeDisplay::Reset()
{
    m_node = nullptr;
    m_rows.clear();
    m_totalSpace = 0;
    m_lastCount = 0;
    m_lastFiles = 0;
    m_lastSpace = 0;
    m_shown = false;
    return 1;
}

int KLT_SizeDisplay::ClearAll()
{
    Reset();
    m_rows.shrink_to_fit();
    return 1;
}

int KLT_FilterDisplay::UpdateView(KLT_ScanHandOff *hand_off, KLT_SizeClassifier *classifier, KLT_U32 file_count)
{
    if (!classifier || file_count == m_lastFileCount)
        return 0;
    // A scan thread holding the table: this refresh is skipped, the next one takes the count.
    if (hand_off && !hand_off->LockCategoriesForGui())
        return 0;
    m_lastFileCount = file_count;
    // Appending to a deque does not move its elements, so the text pointers in the records and the
    // record pointers in the order stay valid. A vector would break both as it grows.
    std::deque<tagKLT_CLS_CATEGORY> records;
    std::deque<std::string> texts;
    KLT_List<tagKLT_CLS_CATEGORY *> *list = classifier->GetCatReport()->GetCatList();
    for (auto *it = list->GetHead(); it; it = it->next) {
        const tagKLT_CLS_CATEGORY *src = it->GetValue();
        if (!src)
            continue;
        tagKLT_CLS_CATEGORY copy;
        copy.files = src->files;
        copy.space = src->space;
        copy.index = src->index;
        copy.selected = 0;
        texts.emplace_back(src->name ? src->name : "");
        copy.name = texts.back().data();
        if (src->fileType) {
            texts.emplace_back(src->fileType);
            copy.fileType = texts.back().data();
        }
        records.push_back(copy);
    }
    m_totalSpace = classifier->GetTotalSpace();
    if (hand_off)
        hand_off->UnlockCategories();

    std::vector<tagKLT_CLS_CATEGORY *> order;
    order.reserve(records.size());
    for (auto &r : records)
        order.push_back(&r);
    KLT_SortCategories(order.data(), static_cast<KLT_U32>(order.size()), m_sortingMode);
    if (order.size() > m_maxRows)
        order.resize(m_maxRows);
    // Moving the deques hands over their elements in place. The rows point into the records and
    // these into the texts, so all three are replaced together.
    m_records = std::move(records);
    m_texts = std::move(texts);
    m_rows = std::move(order);
    return 1;
}

int KLT_FilterDisplay::Clear()
{
    m_rows.clear();
    m_records.clear();
    m_texts.clear();
    m_totalSpace = 0;
    m_lastFileCount = 0;
    return 1;
}
