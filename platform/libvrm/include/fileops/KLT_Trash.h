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

#include "KLT_Types.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>

class KLT_Trash
{
public:
    KLT_Trash() = default;
    ~KLT_Trash();
    KLT_Trash(const KLT_Trash &) = delete;
    KLT_Trash &operator=(const KLT_Trash &) = delete;

    // Moves the entry `name` of the directory dirfd, whose full path is `path`, to the trash of
    // its file system. 0 with errno set (EXDEV when no trash on its device can be used).
    int Move(int dirfd, const char *name, const char *path);

    // The percent-encoded form of a raw path for the "Path" key.
    static std::string Encode(const char *path);
    // The home trash directory ($XDG_DATA_HOME/Trash, else $HOME/.local/share/Trash).
    static std::string HomeTrash();
    // Test seam: called just before the trash directory of a volume is made.
    void SetMakeHook(std::function<void()> hook) { m_makeHook = std::move(hook); }

private:
    struct Bin
    {
        int files = -1;
        int info = -1;
        std::string top; // paths below it are recorded relative to it; "" or "/": absolute
    };
    // The trash for an entry of the directory dirfd (whose path is `path`) on the device dev.
    Bin *GetBin(KLT_U64 dev, int dirfd, const char *path);
    // files/ and info/ beneath the trash directory dirfd.
    static int OpenBin(int dirfd, KLT_U64 dev, Bin *bin);

    std::mutex m_lock;
    std::map<KLT_U64, Bin> m_bins;
    std::function<void()> m_makeHook;
};
