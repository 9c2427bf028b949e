/*
 * Gathers facts about the file system that holds a path and shows property lists in a two-column
 * tree. KLT_GetFileSystemInfo resolves the path, finds its mount, looks up the label and UUID, and
 * adds everything as named text fields to a configuration object. KLT_InfoDlg is independent of
 * that source: UpdateInfo shows the fields of whatever object it is given, nesting included, and
 * SetStatusString sets the heading above them.
 */
#include "KLT_InfoDlg.h"

#include "KLT_ConfigObj.h"
#include "KLT_Images.h"
#include "KLT_MountTable.h"
#include "KLT_ScreenText.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The mount whose point is the longest prefix of the real path (the last such mount wins:
// later mounts cover earlier ones).
bool FindMount(const std::string &real, KLT_MountEntry *found)
{
    std::vector<KLT_MountEntry> entries;
    if (!KLT_ReadMountTable(&entries))
        return false;
    size_t best = 0;
    bool any = false;
    for (const KLT_MountEntry &m : entries) {
        const std::string &p = m.mountPoint;
        // The character after the prefix must be a slash, so /home covers /home/a but not /home2.
        // The root needs its own test, because its mount point already ends in the slash.
        bool under = real == p || p == "/" ||
                     (real.size() > p.size() && real.compare(0, p.size(), p) == 0 && real[p.size()] == '/');
        // Using >= lets a later mount on the same point replace an earlier one. For /home/a, the
        // mount / matches with length 1 and /home then wins with length 5.
        if (under && (!any || p.size() >= best)) {
            best = p.size();
            *found = m;
            any = true;
        }
    }
    return any;
}

// Names under /dev/disk escape bytes as "\\xHH".
std::string DecodeLabel(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits are checked first, so stoi cannot throw here. An incomplete or malformed
        // escape is copied unchanged.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            // Skips three characters and the loop skips the fourth, so "My\x20Disk" becomes "My
            // Disk".
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The name under /dev/disk/<kind> whose link leads to the device.
std::string DiskLink(const char *kind, const std::string &device)
{
    std::string dir = std::string("/dev/disk/") + kind;
    std::string out;
    char target[PATH_MAX];
    DIR *d = opendir(dir.c_str());
    // Either call can fail alone, so the directory is closed here if it was opened. The result is
    // then an empty name.
    if (!d || !realpath(device.c_str(), target)) {
        if (d)
            closedir(d);
        return out;
    }
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        char resolved[PATH_MAX];
        // Both sides are fully resolved before comparing, since the entries are links and the
        // device path may be one too.
        if (realpath((dir + "/" + e->d_name).c_str(), resolved) && std::strcmp(resolved, target) == 0) {
            out = DecodeLabel(e->d_name);
            break;
        }
    }
    closedir(d);
    return out;
}

void AddCount(KLT_ConfigObj *obj, const char *name, KLT_U64 count)
{
    obj->AddField(name, KLT_ScreenCount(count).toUtf8().constData(), 0);
}

void AddSize(KLT_ConfigObj *obj, const char *name, KLT_U64 bytes)
{
    // Adds two fields: "Total Space", for example, gets the readable size and "Total Space Bytes"
    // the exact count.
    obj->AddField(name, KLT_ScreenSize(bytes).toUtf8().constData(), 0);
    AddCount(obj, (std::string(name) + " Bytes").c_str(), bytes);
}

void AddRows(QTreeWidgetItem *parent, QTreeWidget *view, const KLT_ConfigObj *obj)
{
    // Walks the linked fields in order. A nested object becomes a row without a value, and its own
    // fields are added below it by recursion.
    for (KLT_Field *f = obj->GetHead(); f; f = f->GetNext()) {
        QStringList texts{QString::fromUtf8(f->GetName())};
        if (!f->IsConfigObj())
            texts << QString::fromUtf8(f->GetValue() ? f->GetValue() : "");
        auto *row = parent ? new QTreeWidgetItem(parent, texts) : new QTreeWidgetItem(view, texts);
        if (f->IsConfigObj())
            AddRows(row, view, static_cast<const KLT_ConfigObj *>(f));
    }
}

} // namespace

int KLT_GetFileSystemInfo(const char *path, KLT_ConfigObj *obj)
{
    if (!path || !*path || !obj)
        return 0;
    char real[PATH_MAX];
    struct statvfs vfs;
    // Fails before any field is added, so obj is unchanged when the path cannot be resolved or
    // queried.
    if (!realpath(path, real) || statvfs(real, &vfs) != 0)
        return 0;
    obj->AddField("Path", path, 0);
    KLT_MountEntry m;
    // If no mount is found, these fields are left out and the space figures still follow.
    if (FindMount(real, &m)) {
        obj->AddField("Mount Point", m.mountPoint.c_str(), 0);
        obj->AddField("Device", m.source.c_str(), 0);
        obj->AddField("File System", m.fsType.c_str(), 0);
        obj->AddField("Mount Options", m.options.c_str(), 0);
        // Only sources under /dev/ are looked up; others, such as network shares or tmpfs, get an
        // empty label and UUID.
        std::string label = m.source.rfind("/dev/", 0) == 0 ? DiskLink("by-label", m.source) : std::string();
        std::string uuid = m.source.rfind("/dev/", 0) == 0 ? DiskLink("by-uuid", m.source) : std::string();
        obj->AddField("Label", label.c_str(), 0);
        obj->AddField("UUID", uuid.c_str(), 0);
    }
    // statvfs counts blocks in f_frsize units, with f_bsize as the fallback when that is 0. For
    // example, 1000 blocks of 4096 bytes give 4096000 bytes.
    KLT_U64 unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    KLT_U64 total = static_cast<KLT_U64>(vfs.f_blocks) * unit;
    KLT_U64 free_space = static_cast<KLT_U64>(vfs.f_bfree) * unit;
    KLT_U64 avail = static_cast<KLT_U64>(vfs.f_bavail) * unit;
    AddSize(obj, "Total Space", total);
    // The values are unsigned, so the test keeps the difference from wrapping round if free
    // exceeds total.
    AddSize(obj, "Used Space", total > free_space ? total - free_space : 0);
    AddSize(obj, "Free Space", free_space);
    // Available space is what unprivileged users can still use; free space also includes blocks
    // reserved for root.
    AddSize(obj, "Available Space", avail);
    AddCount(obj, "Block Size", vfs.f_bsize);
    AddCount(obj, "Total Inodes", vfs.f_files);
    AddCount(obj, "Free Inodes", vfs.f_ffree);
    obj->AddField("Read Only", (vfs.f_flag & ST_RDONLY) ? "Yes" : "No", 0);
    return 1;
}

KLT_InfoDlg::KLT_InfoDlg(QWidget *parent, const char *title) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(title ? title : ""));
    setWindowIcon(KLT_LoadIcon("hard_disk_16px.png"));
    resize(520, 420);
    auto *layout = new QVBoxLayout(this);
    m_heading = new QLabel(this);
    m_heading->setWordWrap(true);
    QFont bold = m_heading->font();
    bold.setBold(true);
    m_heading->setFont(bold);
    layout->addWidget(m_heading);
    m_view = new QTreeWidget(this);
    m_view->setHeaderLabels({"Property", "Value"});
    m_view->setRootIsDecorated(false);
    m_view->header()->resizeSection(0, 170);
    layout->addWidget(m_view, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void KLT_InfoDlg::SetStatusString(KLT_U32 kind, const char *text)
{
    // Other kinds are ignored and leave the heading as it was.
    if (kind == 0)
        m_heading->setText(QString::fromUtf8(text ? text : ""));
}

int KLT_InfoDlg::UpdateInfo(const KLT_ConfigObj *obj)
{
    // Clearing comes first, so a null object leaves an empty view rather than the previous
    // properties.
    m_view->clear();
    if (!obj)
        return 0;
    AddRows(nullptr, m_view, obj);
    // Top-level rows have no expand arrow, so nested fields are opened here to be visible.
    m_view->expandAll();
    return 1;
}
