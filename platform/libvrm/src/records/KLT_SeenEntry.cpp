/*
 * Remembers what an earlier analysis knew of each path and tells whether an entry still looks the
 * same. Facts come from a size list item or from a file's size and dates, and go into
 * KLT_SeenInputs, a hash table whose copies share storage until one of them is changed. Time 0
 * stands for unknown throughout.
 */
#include "KLT_SeenEntry.h"

#include "KLT_FileTask.h"
#include "KLT_ScanTreeSink.h"
#include "KLT_SizeTree.h"
#include "KLT_Time.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>

namespace {

// The birth time an analysis kept, where it kept one: a scan without birth times, and a list
// made without them, give the modification time in their place.
KLT_AbsTime KnownBirth(KLT_AbsTime created, KLT_AbsTime modified)
{
    return modified && created != modified ? created : 0;
}

} // namespace

// Returns 1 when nothing known differs. A directory's size is not compared, an unknown
// modification time matches any time, and an entry marked otherBirth never matches.
int KLT_IsAsSeen(const KLT_SeenEntry &seen, KLT_U32 mode, KLT_U64 size, KLT_AbsTime modified)
{
    if (seen.otherBirth || seen.dir != S_ISDIR(mode))
        return 0;
    if (!seen.dir && size != seen.size)
        return 0;
    return !seen.modified || modified == seen.modified ? 1 : 0;
}

int KLT_IsAsSeen(const KLT_SeenEntry &seen, const struct stat &st)
{
    return KLT_IsAsSeen(seen, st.st_mode, static_cast<KLT_U64>(st.st_size),
                        KLT_AbsTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
}

int KLT_SeenOfItem(const tagKLT_SIZE_LIST_ITEM *item, KLT_SeenEntry *seen)
{
    // A link the analysis followed shows what it leads to: nothing of the link itself.
    if (!item || (item->GetAttributes() & KLT_FILE_ATTR_LINK))
        return 0;
    seen->dir = item->IsDirectory() != 0;
    seen->size = seen->dir ? 0 : item->GetSize(); // a directory's size is its tree's
    seen->modified = item->GetModificationTime();
    seen->created = KnownBirth(item->GetCreationTime(), seen->modified);
    return 1;
}

KLT_SeenEntry KLT_SeenOfFile(KLT_U64 size, const tagKLT_FILE_DATE *dates)
{
    KLT_SeenEntry seen;
    seen.size = size;
    seen.modified = dates ? dates->modification : 0;
    seen.created = dates ? KnownBirth(dates->creation, seen.modified) : 0;
    return seen;
}

// Probes onwards from the hash, wrapping at the end, and returns the path's slot or the first free
// one. A slot holds the entry number plus one, 0 being free. The size must be a power of two for
// the mask, and a free slot must exist or a miss would never end.
size_t KLT_SeenInputs::SlotOf(const Table &table, std::string_view path, size_t hash)
{
    const size_t mask = table.index.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const KLT_U32 slot = table.index[at];
        if (!slot)
            return at;
        const Entry &e = table.entries[slot - 1];
        if (e.hash == hash && table.NameOf(e) == path)
            return at;
    }
}

// A table shared with another copy is cloned first, so that copy does not see the change. A known
// path gets new facts in place. Pointers from an earlier Find may become invalid here.
void KLT_SeenInputs::Add(const char *path, const KLT_SeenEntry &seen)
{
    if (!m_table || m_table.use_count() > 1)
        m_table = std::make_shared<Table>(m_table ? *m_table : Table());
    Table &t = *m_table;
    const std::string_view name(path);
    const size_t hash = std::hash<std::string_view>()(name);
    // At most half full, so that a miss soon meets a free slot.
    if ((t.entries.size() + 1) * 2 > t.index.size()) {
        // The first entry makes 64 slots; the 33rd, as 33 * 2 > 64, makes 128. Places depend on
        // the size, so all entries are put in again.
        t.index.assign(std::max<size_t>(64, t.index.size() * 2), 0);
        const size_t mask = t.index.size() - 1;
        for (size_t i = 0; i < t.entries.size(); ++i) {
            size_t at = t.entries[i].hash & mask;
            while (t.index[at])
                at = (at + 1) & mask;
            t.index[at] = static_cast<KLT_U32>(i + 1);
        }
    }
    const size_t at = SlotOf(t, name, hash);
    if (t.index[at]) {
        t.entries[t.index[at] - 1].seen = seen;
        return;
    }
    // The entry notes the offset where its name will start, so it must be pushed before the name
    // is appended.
    t.entries.push_back({t.names.size(), name.size(), hash, seen});
    t.names.append(name);
    t.index[at] = static_cast<KLT_U32>(t.entries.size());
}

const KLT_SeenEntry *KLT_SeenInputs::Find(std::string_view path, size_t *next) const
{
    if (!m_table || m_table->entries.empty())
        return nullptr;
    const Table &t = *m_table;
    // Lookups in the order of adding hit here without hashing.
    if (next && *next < t.entries.size() && t.NameOf(t.entries[*next]) == path)
        return &t.entries[(*next)++].seen;
    const KLT_U32 slot = t.index[SlotOf(t, path, std::hash<std::string_view>()(path))];
    if (!slot)
        return nullptr;
    // The slot is the index plus one, hence already the entry after the one found.
    if (next)
        *next = slot;
    return &t.entries[slot - 1].seen;
}

int KLT_AddSeenInput(KLT_List<KLT_U32> *inputs, KLT_SeenInputs *seen, const char *path, const KLT_SeenEntry *facts,
                     bool is_dir)
{
    if (!inputs || !path)
        return 0;
    if (facts)
        is_dir = facts->dir;
    // The list comes first, so facts are not kept for a path that was not added.
    if (!inputs->AddItemToTail(is_dir ? 0u : 1u, path))
        return 0;
    if (seen && facts)
        seen->Add(path, *facts);
    return 1;
}

// A link or a null item is added without facts; a null item counts as a file.
int KLT_AddSeenItem(KLT_List<KLT_U32> *inputs, KLT_SeenInputs *seen, const char *path, const tagKLT_SIZE_LIST_ITEM *item)
{
    KLT_SeenEntry facts;
    const bool known = KLT_SeenOfItem(item, &facts);
    return KLT_AddSeenInput(inputs, seen, path, known ? &facts : nullptr, item && item->IsDirectory());
}
