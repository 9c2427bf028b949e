/*
 * Tests the mount table, token splitting, file name checks, date and time texts, and the user's
 * directories. One sample mount table goes through the parser, through the selection of local
 * volumes, and through an override file that replaces the system's table. The override, TZ and
 * HOME apply to the whole process, so what one test sets is visible to code that runs after it.
 */
#include "KLT_Format.h"
#include "KLT_MountTable.h"
#include "KLT_Path.h"
#include "KLT_TextTools.h"
#include "KLT_Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A desktop's mount table: root and home on one disk, a btrfs subvolume, a bind mount of a
// directory of the root disk, a USB stick with a blank in its label, pseudo file systems, an
// overlay, a snap image, and NFS, CIFS and sshfs network mounts.
const char kMountInfo[] =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "23 28 0:22 / /sys rw,relatime - sysfs sysfs rw\n"
    "24 28 0:6 / /dev rw,relatime - devtmpfs udev rw,size=1k\n"
    "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "29 28 8:3 / /home rw,relatime shared:2 - ext4 /dev/sda3 rw\n"
    "30 28 0:40 /@data /data rw - btrfs /dev/nvme0n1p1 rw,subvol=/@data\n"
    "31 28 8:2 /srv/www /var/www rw - ext4 /dev/sda2 rw\n"
    "32 28 8:17 / /media/me/USB\\040STICK rw,nosuid - vfat /dev/sdb1 rw\n"
    "33 28 0:50 / /run rw - tmpfs tmpfs rw\n"
    "34 28 0:51 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
    "35 28 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
    "36 28 0:60 / /mnt/nfs rw - nfs4 server:/export rw\n"
    "37 28 0:61 / /mnt/smb rw - cifs //nas/share rw\n"
    "38 28 0:62 / /mnt/ssh rw - fuse.sshfs me@host:/ rw\n"
    "not a mount line\n"
    "39 28 8:33\n";

} // namespace

TEST(MountTable, ParsesFieldsAndDecodesEscapes)
{
    std::vector<KLT_MountEntry> entries = KLT_ParseMountInfo(kMountInfo);
    // The sample has 16 lines. The last two are dropped, one not being a mount line and the other
    // ending after the device number, and the 14 others keep their order, which the indexes below
    // rely on.
    ASSERT_EQ(entries.size(), 14u);
    const KLT_MountEntry &usb = entries[7];
    // The table writes a blank as the octal escape \040, which the parser turns back into a
    // character.
    EXPECT_EQ(usb.mountPoint, "/media/me/USB STICK");
    EXPECT_EQ(usb.major, 8u);
    EXPECT_EQ(usb.minor, 17u);
    EXPECT_EQ(usb.fsType, "vfat");
    EXPECT_EQ(usb.source, "/dev/sdb1");
    EXPECT_EQ(entries[3].fsType, "ext4"); // optional fields before "-" are skipped
    EXPECT_EQ(entries[4].source, "/dev/sda3");
}

TEST(MountTable, LocalVolumesAreBlockDevicesWithoutDuplicatesOrNetworkMounts)
{
    KLT_List<tagKLT_DISK_VOLUME *> list;
    // Of 14 entries 4 remain. The pseudo file systems, the overlay, the loop-mounted snap image
    // and the network mounts go, and /var/www goes because it shows device 8:2 again, already
    // listed as the root. /data stays although its device number is 0:40 and its root is a
    // subvolume, since its source is a disk device.
    ASSERT_EQ(KLT_GetDiskVolumeListFrom(&list, kMountInfo), 1);
    std::vector<std::string> roots;
    for (auto *item = list.GetHead(); item; item = item->next) {
        EXPECT_EQ(item->GetValue()->type, 1u);
        roots.push_back(item->GetValue()->rootPath);
    }
    EXPECT_EQ(roots, (std::vector<std::string>{"/", "/home", "/data", "/media/me/USB STICK"}));
    // The list holds pointers to volume records, so it is emptied through this call once the paths
    // have been copied out.
    KLT_ClearDiskVolumeList(&list);
    EXPECT_EQ(list.Count(), 0u);

    // A bind mount listed before the whole file system gives way to it.
    const char bind_first[] = "40 1 8:5 /sub /mnt/sub rw - ext4 /dev/sdc1 rw\n"
                              "41 1 8:5 / /mnt/whole rw - ext4 /dev/sdc1 rw\n";
    // Both lines carry device 8:5, so only one may remain. The mount whose root is / wins over the
    // one showing /sub, whatever their order.
    std::vector<KLT_MountEntry> volumes = KLT_SelectLocalVolumes(KLT_ParseMountInfo(bind_first));
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].mountPoint, "/mnt/whole");

    EXPECT_EQ(KLT_IsNetworkFileSystem("nfs4"), 1);
    EXPECT_EQ(KLT_IsNetworkFileSystem("fuse.sshfs"), 1);
    EXPECT_EQ(KLT_IsNetworkFileSystem("ext4"), 0);
    EXPECT_EQ(KLT_IsNetworkFileSystem(nullptr), 0);
}

TEST(MountTable, OverrideFileFeedsTheProcessTable)
{
    // The process id in the name keeps test runs at the same time from sharing a file.
    std::filesystem::path file = std::filesystem::temp_directory_path() / ("orv_mountinfo_" + std::to_string(getpid()));
    {
        // The inner scope closes the stream, so the whole text is on disk before it is read.
        std::ofstream out(file);
        out << kMountInfo;
    }
    KLT_SetMountInfoOverride(file.c_str());
    KLT_List<tagKLT_DISK_VOLUME *> list;
    EXPECT_EQ(KLT_GetDiskVolumeList(&list), 1);
    EXPECT_EQ(list.Count(), 4u);
    KLT_ClearDiskVolumeList(&list);
    // With an override that cannot be read both calls fail; they do not fall back to the system's
    // own table.
    KLT_SetMountInfoOverride((file.string() + ".missing").c_str());
    EXPECT_EQ(KLT_GetDiskVolumeList(&list), 0);
    std::vector<KLT_MountEntry> entries;
    EXPECT_EQ(KLT_ReadMountTable(&entries), 0);
    // Null drops the override. The next read uses the mount table of the machine running the test,
    // which has to be readable and not empty.
    KLT_SetMountInfoOverride(nullptr);
    EXPECT_EQ(KLT_ReadMountTable(&entries), 1);
    EXPECT_FALSE(entries.empty());
    std::filesystem::remove(file);
}

TEST(TextTools, Token3SplitsOnAnySeparatorRun)
{
    struct Case { const char *text; std::vector<std::string> tokens; };
    // A run of separators counts as one, and separators at either end give no empty tokens. The
    // address stays whole because the dot is not in the separator set.
    const Case cases[] = {
        {"alpha;beta,gamma delta", {"alpha", "beta", "gamma", "delta"}},
        {" ;, alpha ,; beta;;", {"alpha", "beta"}},
        {";, ,;", {}},
        {"", {}},
        {"10.0.0.1", {"10.0.0.1"}},
    };
    for (const Case &c : cases) {
        KLT_U32 pos = 0;
        char token[260];
        std::vector<std::string> got;
        // The loop stops at the end of the text (0) and also at a token that is too long (-1),
        // which none of these cases contains.
        while (KLT_GetToken3(c.text, &pos, token, sizeof token, ";, ") == 1)
            got.push_back(token);
        EXPECT_EQ(got, c.tokens) << c.text;
    }
    // A token longer than the buffer is skipped whole; the next one still comes.
    std::string text = std::string(300, 'x') + ";host";
    KLT_U32 pos = 0;
    char token[260];
    // The result -1 tells a skipped token from the end of the text, which gives 0. The buffer is
    // emptied, so no part of the long token can be taken for a whole one.
    EXPECT_EQ(KLT_GetToken3(text.c_str(), &pos, token, sizeof token, ";"), -1);
    EXPECT_STREQ(token, "");
    EXPECT_EQ(KLT_GetToken3(text.c_str(), &pos, token, sizeof token, ";"), 1);
    EXPECT_STREQ(token, "host");
    EXPECT_EQ(KLT_GetToken3(text.c_str(), &pos, token, sizeof token, ";"), 0);
    // Five bytes hold four characters and the terminator: "abcd" just fits, "abcde" is one too
    // long.
    char exact[5];
    pos = 0;
    EXPECT_EQ(KLT_GetToken3("abcd abcde", &pos, exact, sizeof exact, " "), 1);
    EXPECT_EQ(KLT_GetToken3("abcd abcde", &pos, exact, sizeof exact, " "), -1);
}

TEST(TextTools, ValidateFileNameRefusesTheSpecialCharacters)
{
    struct Case { const char *name; int valid; };
    // A dot is refused anywhere in the name, so a name with an extension fails as well as "..".
    // Letters outside ASCII are accepted.
    const Case cases[] = {
        {"Default Profile", 1}, {"Disk C - weekly", 1}, {"\xC3\xA4rger", 1}, {"", 0}, {nullptr, 0},
        {"a/b", 0}, {"a\\b", 0}, {"..", 0}, {"name.xml", 0}, {"c:", 0}, {"a*", 0}, {"a?", 0},
        {"<a>", 0}, {"\"q\"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KLT_ValidateFileName(c.name), c.valid) << (c.name ? c.name : "(null)");
}

TEST(Format, DateAndTimeRecordsAsTexts)
{
    tagKLT_DATE date{};
    date.year = 2024;
    date.month = 3;
    date.day = 5;
    struct Case { KLT_U32 style; const char *sep; const char *expected; };
    // Style 0 puts the year first, 1 the day, 2 the month, and 3 the day with a two-digit year. An
    // unknown style such as 9 is treated as 0, and a null separator as "-".
    const Case cases[] = {
        {0, "-", "2024-03-05"}, {0, nullptr, "2024-03-05"}, {1, ".", "05.03.2024"},
        {2, "/", "03/05/2024"}, {3, "/", "05/03/24"}, {9, "-", "2024-03-05"},
    };
    char text[64];
    for (const Case &c : cases)
        EXPECT_STREQ(KLT_FormatDateString(&date, c.style, c.sep, text, sizeof text), c.expected) << c.style;
    // A date record of all zeros stands for no date and gives an empty text.
    tagKLT_DATE none{};
    EXPECT_STREQ(KLT_FormatDateString(&none, 0, "-", text, sizeof text), "");
    char small[6];
    // Unlike a path, a date that does not fit is cut: 6 bytes hold "2024-" and the terminator.
    EXPECT_STREQ(KLT_FormatDateString(&date, 0, "-", small, sizeof small), "2024-");

    tagKLT_TIME clock{};
    clock.hour = 9;
    clock.minute = 5;
    clock.second = 7;
    EXPECT_STREQ(KLT_FormatTimeString(&clock, text, sizeof text), "09:05:07");
    // Hours end at 23, so 24 gives an empty text instead of a wrong time.
    clock.hour = 24;
    EXPECT_STREQ(KLT_FormatTimeString(&clock, text, sizeof text), "");

    // Through the conversion of an absolute time (UTC here).
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ before the conversion to local time.
    tzset();
    tagKLT_TIME t{};
    // 1710511805 lies 51005 seconds after midnight of 2024-03-15 UTC, and 14 * 3600 + 10 * 60 + 5
    // = 51005.
    ASSERT_EQ(KLT_ConvertAbsTime(KLT_AbsTimeFromUnix(1710511805, 0), &date, &t), 1);
    EXPECT_STREQ(KLT_FormatDateString(&date, 0, "-", text, sizeof text), "2024-03-15");
    EXPECT_STREQ(KLT_FormatTimeString(&t, text, sizeof text), "14:10:05");
}

TEST(Path, UserDirAndSystemDisk)
{
    std::filesystem::path home = std::filesystem::temp_directory_path() / ("orv_userdir_" + std::to_string(getpid()));
    // Clears what an earlier run with the same process id may have left behind.
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / ".config");
    setenv("HOME", home.c_str(), 1);
    // With this variable unset, the configuration is looked up in .config below HOME.
    unsetenv("XDG_CONFIG_HOME");
    char buffer[4096];

    // No user-dirs.dirs: $HOME.
    ASSERT_EQ(KLT_GetUserDir(buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), home.string());
    // A documents directory that exists.
    std::filesystem::create_directories(home / "Dokumente");
    {
        std::ofstream out(home / ".config/user-dirs.dirs");
        // The comment and the desktop entry must be passed over, and $HOME inside the quotes
        // replaced by its value.
        out << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    }
    ASSERT_EQ(KLT_GetUserDir(buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), (home / "Dokumente").string());
    // One that does not exist falls back to $HOME.
    {
        // Opening the file again truncates it, so the earlier entry is gone.
        std::ofstream out(home / ".config/user-dirs.dirs");
        out << "XDG_DOCUMENTS_DIR=\"$HOME/Missing\"\n";
    }
    ASSERT_EQ(KLT_GetUserDir(buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), home.string());
    // A path that does not fit is refused, never cut.
    char tiny[4];
    EXPECT_EQ(KLT_GetUserDir(tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "");

    ASSERT_EQ(KLT_GetSystemDisk(buffer, sizeof buffer), 1);
    EXPECT_EQ(std::string(buffer), home.string());
    // Without HOME there is no user directory to report, while the system disk falls back to the
    // root.
    unsetenv("HOME");
    EXPECT_EQ(KLT_GetUserDir(buffer, sizeof buffer), 0);
    ASSERT_EQ(KLT_GetSystemDisk(buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "/");
    std::filesystem::remove_all(home);
}
