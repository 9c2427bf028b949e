// Moving files to the trash by the freedesktop trash layout: the home trash
// $XDG_DATA_HOME/Trash (files/ and info/, a ".trashinfo" per entry with the percent-encoded
// raw path and the deletion date) for files on its file system, and $topdir/.Trash/$uid or
// $topdir/.Trash-$uid for files on another mount (the path then relative to the top
// directory, where the path given names the entry below it; else absolute). A volume's trash
// is made and opened beneath the top directory reached from the entry's own directory, never
// through a link, and used only when it is this user's directory that nobody else may write
// to. An entry is renamed into the trash, never copied across devices. Safe to use from
// several threads.
#pragma once

#include "KLT_SeenEntry.h"
#include "KLT_Types.h"

#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

class KLT_Trash
{
    struct Bin;

public:
    KLT_Trash() = default;
    ~KLT_Trash();
    KLT_Trash(const KLT_Trash &) = delete;
    KLT_Trash &operator=(const KLT_Trash &) = delete;

    // Moves the entry `name` of the directory dirfd, whose full path is `path`, to the trash of
    // its file system. 0 with errno set; when the trash itself was refused or a directory went
    // only in part, errno EXDEV and the reason in *why. Where the file system cannot rename
    // without replacing and another entry took the name while the entry was moved (by a link
    // and an unlink), that one stays: 1, and *kept names where it is in dirfd (empty otherwise).
    // With expect, only that entry (IsSameEntry) goes, looked at right before the rename and
    // again once renamed: another one at the name stays (renamed back where it took the name
    // in between; where it cannot be, *why tells where in the trash it is), and errno is ESTALE. With ready, that is asked last, right
    // before the rename (moved 0), and again where the entry is once renamed (moved 1): 0 (errno
    // set, the reason in *why where it gives one) leaves the entry where it was, renamed back.
    using Ready = std::function<int(int dirfd, const char *name, int moved, std::string *why)>;
    int Move(int dirfd, const char *name, const char *path, std::string *why = nullptr, std::string *kept = nullptr,
             const struct stat *expect = nullptr, const Ready &ready = nullptr);

    // Many entries moved as Move moves one, at the cost of one sync per trash and batch rather
    // than one an entry: each entry's info is written (Reserve), all of them are made durable
    // together (MakeDurable), and only then is each entry renamed in (Commit), looked at and
    // asked as Move does right before; EndBatch once each is committed or released. An entry is
    // never in files/ before its info is durable; one reserved and not moved (Release) leaves no
    // info behind, nor does a run that dies first: each name is noted in the batch's journal
    // (beside files/ and info/, locked while the batch runs) before its info is made, and the
    // next run to open that trash removes the infos noted in a journal nobody holds whose entry
    // never came into files/; where no journal can be made, each info is made right before its
    // entry goes. Batches may overlap, each stage on a thread of its own: one reserved while the
    // one before is made durable and the one before that committed; the journal serves them all
    // until EndBatch.
    struct Entry
    {
        int dirfd = -1; // the caller's, open until the entry is committed or released
        std::string name, path;
        bool expected = false; // with expect: only that entry goes (ESTALE otherwise)
        struct stat expect = {};
        // With seen: only while the entry is also what an analysis saw of it (KLT_IsAsSeen),
        // looked at wherever it is looked at before the rename; else ESTALE with changed set.
        const KLT_SeenEntry *seen = nullptr;
        bool changed = false;
        Ready ready;
        // Set by a caller that has just looked at the entry (st) and at dirfd (its device in
        // dirDev): Reserve then does not look again. Else set by Reserve.
        bool looked = false;
        KLT_U64 dirDev = 0;
        struct stat st = {};
        // Set by Reserve.
        Bin *bin = nullptr;
        std::string entry;   // its name in files/ (and entry + ".trashinfo" in info/)
        std::string info;    // the info file's text
        unsigned number = 0; // 1 for the name itself, n for name.n
        int durable = 0;     // its info is known to be on the disk
        int error = 0;       // MakeDurable failed for it (the error)
        bool journaled = false; // its names are noted in the batch's journal
        bool deferred = false;  // no journal: its info is made at Commit
        // Set by Commit: the directories rebuilt entry by entry in the trash that did not take
        // all of their metadata (their paths, and KLT_CarriedText), for the run's log.
        std::vector<std::pair<std::string, std::string>> notKept;
    };
    // 1 with the entry's info written (synced on its own with sync set, as Move does, else noted
    // in the batch's journal), or 0 with errno (and the reason in *why as Move gives it).
    int Reserve(Entry *e, std::string *why, bool sync = false);
    // Syncs the trashes of the entries reserved (one sync of each trash's file system, else each
    // info file and info/ on their own); an entry that could not be made durable fails at Commit.
    void MakeDurable(const std::vector<Entry *> &entries);
    // Renames the reserved entry in as Move does, with its results; its info goes when it fails.
    int Commit(Entry *e, std::string *why, std::string *kept);
    // Removes the info of a reserved entry that is not to be moved.
    void Release(Entry *e);
    // A directory that Commit put in the trash, opened to read where it is now (in files/, this
    // user's alone), to learn what went with it; -1 with errno.
    static int OpenCommitted(const Entry &e);
    // Ends the batches: their journals go.
    void EndBatch();
    // 1 when st describes the entry `want` does: the same device, inode and kind.
    static int IsSameEntry(const struct stat &st, const struct stat &want)
    {
        return st.st_dev == want.st_dev && st.st_ino == want.st_ino && (st.st_mode & S_IFMT) == (want.st_mode & S_IFMT);
    }

    // The percent-encoded form of a raw path for the "Path" key.
    static std::string Encode(const char *path);
    // The home trash directory: $XDG_DATA_HOME/Trash, else .local/share/Trash in the user's
    // home (KLT_GetHomeDir: $HOME where it names a directory, else the account's home); "" when
    // there is no home.
    static std::string HomeTrash();
    // 1 when the directory fd (st: what it is) is a trash of this user or its files/ or info/:
    // the home trash, or $topdir/.Trash-$uid or $topdir/.Trash/$uid of its file system; 0 when
    // it is none; -1 (errno set) when that cannot be told, e.g. out of descriptors.
    static int IsTrashDir(int fd, const struct stat &st);
    // 1 when error, from opening a directory by a name or path, says that nothing this user could
    // reach is there (no such entry, a link at a name not followed, no search permission); any
    // other error leaves that untold.
    static int NoneThere(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EACCES; }
    // Test seam: called just before the trash directory of a volume is made.
    void SetMakeHook(std::function<void()> hook) { m_makeHook = std::move(hook); }
    // Test seam: called with each name tried for an entry in files/, before it is tried.
    void SetNameHook(std::function<void(const std::string &)> hook) { m_nameHook = std::move(hook); }
    // Test seam: called at each step that changes the trash: "written" (an entry's info),
    // "durable" (infos synced; entry "" for a batch), "renaming" (an entry looked at last, about
    // to be renamed in), "moved" (renamed in), "released" (an info removed); from the thread that
    // takes the step.
    using StepHook = std::function<void(const char *step, const std::string &entry)>;
    void SetStepHook(StepHook hook) { m_stepHook = std::move(hook); }

private:
    struct Bin
    {
        int dir = -1; // the trash directory
        int files = -1;
        int info = -1;
        int journal = -1;        // the batch's journal, locked
        std::string journalName; // its name in dir
        bool unjournaled = false; // none could be made for this batch
        bool numbersKept = true;  // an entry renamed within it keeps its inode number
        std::string top; // paths below it are recorded relative to it; "" or "/": absolute
        std::string refused; // why no trash could be used
        // The number to try first for a name that has been taken (name, name.2, name.3, ...):
        // one past the last given for it, so that many entries of one name are not each
        // tried against all the names taken before.
        std::map<std::string, unsigned> next;
    };
    // The trash for an entry of the directory dirfd (whose path is `path`) on the device dev.
    Bin *GetBin(KLT_U64 dev, int dirfd, const char *path);
    // files/ and info/ beneath the trash directory dirfd, after the journals of runs that died
    // are settled.
    static int OpenBin(int dirfd, KLT_U64 dev, Bin *bin);
    // Removes the infos that a journal nobody holds notes whose entry is not in files/, then
    // the journal.
    static void SettleJournals(const Bin &bin);
    // Makes and locks a new journal for the bin's batch; 0 when none can be made.
    static int OpenJournal(Bin *bin);
    // Notes in its bin's journal that the name `entry` is taken for e, with its info's text
    // (before the info is made) or, with taken unset, that it is not (found taken by another,
    // or its info removed). 0 with errno.
    int Note(const Entry &e, const std::string &entry, bool taken);
    // The directory `name` of dirfd (st: what it is; path: its path) as the new directory
    // `entry` of the bin's files/, its entries renamed into it one by one; each directory made
    // that did not take all of its metadata into *notKept. 1, or 0 with the reason in *why.
    static int MoveEntries(int dirfd, const char *name, const struct stat &st, const Bin &bin, const char *entry,
                           const std::string &path, std::vector<std::pair<std::string, std::string>> *notKept,
                           std::string *why);

    std::mutex m_lock;
    std::map<KLT_U64, Bin> m_bins;
    std::function<void()> m_makeHook;
    std::function<void(const std::string &)> m_nameHook;
    StepHook m_stepHook;

    // Takes the first free name from number on for a reserved entry by creating its info
    // exclusively, synced on its own when durable is set. 1, or 0 with errno.
    int TakeName(Entry *e, unsigned number, bool durable);
    // Looks at the entry's name again: 1 when it holds what e expects (e->st refreshed).
    static int StillThere(Entry *e);
    // 1 when e->st is what e expects (IsSameEntry, and KLT_IsAsSeen with seen); else 0 with
    // errno ESTALE.
    static int IsExpected(Entry *e);
    void Step(const char *step, const std::string &entry)
    {
        if (m_stepHook)
            m_stepHook(step, entry);
    }
};
