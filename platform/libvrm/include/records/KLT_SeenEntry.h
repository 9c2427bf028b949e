// What an analysis knew of an entry it showed, handed over with the entry when a window runs a
// file operation on its selection: the engines that remove, move or overwrite leave alone an
// entry that is no longer what the analysis saw (KLT_FileOpManager).
//
// An entry is what was seen when it is of the same kind (a directory, or anything else), a file
// has the same size, and the modification time is the same where the analysis knew it; an entry
// born at another time than the one the analysis saw (where both birth times are known) is
// another entry put at the name, whatever its size and times. A symbolic link, which an analysis
// may have followed, hands over nothing.
#pragma once

#include "KLT_List.h"
#include "KLT_Types.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct stat;
struct tagKLT_SIZE_LIST_ITEM;
struct tagKLT_FILE_DATE;

struct KLT_SeenEntry
{
    bool dir = false;
    KLT_U64 size = 0;         // a file's
    KLT_AbsTime modified = 0; // 0: not known
    KLT_AbsTime created = 0;  // the birth time; 0: not known
    // Set by the engine that found the entry at the name born at another time: never as seen.
    bool otherBirth = false;
};

// 1 when an entry as described now (st_mode, size, modification time) is what was seen.
int KLT_IsAsSeen(const KLT_SeenEntry &seen, KLT_U32 mode, KLT_U64 size, KLT_AbsTime modified);
int KLT_IsAsSeen(const KLT_SeenEntry &seen, const struct stat &st);

// What the size tree shows of an entry; 0 (nothing to hand over) for a symbolic link.
int KLT_SeenOfItem(const tagKLT_SIZE_LIST_ITEM *item, KLT_SeenEntry *seen);
// A file of a list of files (its size and dates as the list keeps them).
KLT_SeenEntry KLT_SeenOfFile(KLT_U64 size, const tagKLT_FILE_DATE *dates);

// What was seen of the selected inputs of a command, by the input's path. It goes with copies of
// the command, not into its stored form: a command read back, or one that another caller made,
// holds none, and its engines act on its inputs as they are. Copies share what was added until
// one of them adds more (an engine copies its command: a selection of many files is not copied
// with it). A path added again takes the facts given last.
//
// A selection may hold hundreds of thousands of entries, looked up once each as a run starts,
// mostly in the order they were added: the paths share one buffer, each entry keeps its hash for
// an open-addressed index, and a lookup that names where the last one ended tries the next entry
// first, so finding one in order costs a compare.
class KLT_SeenInputs
{
public:
    void Add(const char *path, const KLT_SeenEntry &seen);
    // Null when nothing was handed over for the path. With next (0 at first), the lookup tries
    // the entry after the one *next points past, and points past the one it finds.
    const KLT_SeenEntry *Find(std::string_view path, size_t *next = nullptr) const;
    // The paths handed over.
    size_t Count() const { return m_table ? m_table->entries.size() : 0; }
    void Clear() { m_table.reset(); }

private:
    struct Entry
    {
        size_t at; // of the path in names
        size_t len;
        size_t hash;
        KLT_SeenEntry seen;
    };
    struct Table
    {
        std::string names;
        std::vector<Entry> entries; // a path once, in the order first added
        std::vector<KLT_U32> index; // entry + 1 by hash, 0 free; a power of two in size
        std::string_view NameOf(const Entry &e) const { return std::string_view(names.data() + e.at, e.len); }
    };
    // The index's slot of the path: its entry's, or the free one where it would go.
    static size_t SlotOf(const Table &table, std::string_view path, size_t hash);
    std::shared_ptr<Table> m_table;
};

// The one way a window hands a selected entry to a file operation: appends the path to the
// command's inputs (kind 0 for a directory, 1 for anything else) and, where seen is given,
// what the analysis saw of it (null: nothing known; the kind then comes from is_dir). The
// list's result.
int KLT_AddSeenInput(KLT_List<KLT_U32> *inputs, KLT_SeenInputs *seen, const char *path, const KLT_SeenEntry *facts,
                     bool is_dir);
// The same for an entry of the size tree.
int KLT_AddSeenItem(KLT_List<KLT_U32> *inputs, KLT_SeenInputs *seen, const char *path, const tagKLT_SIZE_LIST_ITEM *item);
