// Category rows of the exporters, read from a classifier's category table.
#include "KLT_ExportSink.h"

#include "KLT_CatReport.h"
#include "KLT_HashTable.h"

#include <algorithm>
#include <cstring>

int KLT_CollectCategories(const KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *table, std::vector<KLT_ExportCategory> *rows)
{
    rows->clear();
    if (!table)
        return 0;
    for (KLT_U32 b = 0; b < 256; ++b) {
        KLT_List<tagKLT_CLS_CATEGORY *> *bucket = table->GetBucket(b);
        if (!bucket)
            continue;
        for (auto *it = bucket->GetHead(); it; it = it->next) {
            const tagKLT_CLS_CATEGORY *c = it->GetValue();
            if (c)
                rows->push_back({c->name ? c->name : "", c->files, c->space});
        }
    }
    // Largest first, equal sizes by name: the table's own order is its hash order.
    std::sort(rows->begin(), rows->end(), [](const KLT_ExportCategory &a, const KLT_ExportCategory &b) {
        if (a.space != b.space)
            return a.space > b.space;
        return a.name < b.name;
    });
    return 1;
}
