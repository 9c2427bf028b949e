/*
 * Shows the properties of one path as rows of label and value. Init reads the metadata once, runs
 * it through the small formatting helpers and passes the results to AddRow; GetValue finds a row
 * again by its label. Directory totals come from SetTreeCounts, which has to be called before Init
 * for them to appear. Init does not remove earlier rows, so a second call on the same dialog would
 * add to them.
 */
#include "KLT_FilePropDlg.h"

#include "KLT_FileUser.h"
#include "KLT_Format.h"
#include "KLT_Images.h"
#include "KLT_Path.h"
#include "KLT_PathLabel.h"
#include "KLT_ScreenText.h"
#include "KLT_Statx.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QMimeDatabase>
#include <QVBoxLayout>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

QString Bytes(KLT_U64 n)
{
    char text[260];
    KLT_FormatSize(n, text, sizeof text);
    return QString::fromUtf8(text) + " (" + KLT_ScreenCount(n) + " Bytes)";
}

QString Stamp(const struct statx_timestamp &t)
{
    // Nanoseconds are cut down to whole milliseconds: 1999999 becomes 1.
    QDateTime when = QDateTime::fromSecsSinceEpoch(t.tv_sec).addMSecs(t.tv_nsec / 1000000);
    return QLocale().toString(when, QLocale::LongFormat);
}

QString Permissions(mode_t mode)
{
    const char kinds[] = "rwxrwxrwx";
    QString text;
    // The mask moves from 0400, owner read, at i = 0 to 0001, execute for others, at i = 8. Mode
    // 0644 gives "rw-r--r-- (0644)".
    for (int i = 0; i < 9; ++i)
        text += (mode & (0400 >> i)) ? QChar(kinds[i]) : QChar('-');
    // The special bits have no column of their own and replace an execute letter: lower case if
    // execute is set too, upper case if not. Mode 04755 gives "rwsr-xr-x (4755)" and 04644 gives
    // "rwSr--r-- (4644)".
    if (mode & S_ISUID)
        text[2] = (mode & S_IXUSR) ? 's' : 'S';
    if (mode & S_ISGID)
        text[5] = (mode & S_IXGRP) ? 's' : 'S';
    if (mode & S_ISVTX)
        text[8] = (mode & S_IXOTH) ? 't' : 'T';
    return text + QString(" (%1)").arg(mode & 07777, 4, 8, QChar('0'));
}

QString Kind(mode_t mode)
{
    if (S_ISDIR(mode)) return "Directory";
    if (S_ISLNK(mode)) return "Symbolic Link";
    if (S_ISFIFO(mode)) return "FIFO";
    if (S_ISSOCK(mode)) return "Socket";
    if (S_ISCHR(mode)) return "Character Device";
    if (S_ISBLK(mode)) return "Block Device";
    return "File";
}

} // namespace

KLT_FilePropDlg::KLT_FilePropDlg(QWidget *parent, VRM_Config *, VRM_ConfigUser *, KLT_ConfigObj *) : QDialog(parent)
{
    setWindowIcon(KLT_LoadIcon("options_16px.png"));
    setMinimumWidth(460);
    auto *layout = new QVBoxLayout(this);
    m_form = new QFormLayout;
    m_form->setLabelAlignment(Qt::AlignLeft);
    layout->addLayout(m_form);
    layout->addStretch(1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void KLT_FilePropDlg::SetTreeCounts(KLT_U32 dirs, KLT_U32 files, KLT_U64 space)
{
    m_haveCounts = true;
    m_dirs = dirs;
    m_files = files;
    m_space = space;
}

void KLT_FilePropDlg::AddRow(const char *label, const QString &value, bool path)
{
    // A path keeps one line, shortened in the middle when it does not fit.
    QLabel *text = path ? new KLT_PathLabel(value, this) : new QLabel(value, this);
    text->setTextFormat(Qt::PlainText); // a name such as "<b>x</b>" is no markup
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(!path);
    // The label, without its colon, becomes the object name that GetValue searches for, so labels
    // have to be unique within the dialog.
    text->setObjectName(label);
    m_form->addRow(QString(label) + ":", text);
}

// An unknown label gives an empty string, just as a row with an empty value does.
QString KLT_FilePropDlg::GetValue(const char *label) const
{
    auto *text = findChild<QLabel *>(label);
    return text ? text->text() : QString();
}

int KLT_FilePropDlg::Init(const char *path, int is_directory)
{
    if (!path || !*path)
        return 0;
    // A path longer than the kernel takes is read from its directory, opened in pieces.
    const char *at = path;
    // With AT_FDCWD the calls below resolve the path as usual. PATH_MAX includes the final zero,
    // so a path of exactly that length is already too long and needs the opened parent.
    int dir = AT_FDCWD;
    if (std::strlen(path) >= PATH_MAX && (dir = KLT_OpenParentAt(path, &at)) < 0)
        return 0;
    // Closes the directory on every return path. AT_FDCWD is negative and so is left alone.
    struct Closer
    {
        int fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{dir};
    struct statx st;
    // A symbolic link is described itself, not its target, so a dangling link still has
    // properties.
    if (KLT_Statx(dir, at, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return 0;
    std::string full(path);
    size_t slash = full.find_last_of('/');
    std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    std::string folder = slash == std::string::npos ? std::string() : slash == 0 ? std::string("/") : full.substr(0, slash);
    // "/etc/hosts" splits into "hosts" and "/etc", and "/hosts" into "hosts" and "/". A path
    // ending in a slash, such as "/", has no last part, so the full path serves as the name.
    const std::string &own = name.empty() ? full : name;
    QString shown = KLT_ScreenName(own);
    setWindowTitle(shown + " - Properties");
    AddRow("Name", shown);
    // The characters the name shows as U+FFFD: names that read the same are told apart here.
    const QString hidden = KLT_ScreenHidden(own.c_str());
    if (!hidden.isEmpty())
        AddRow("Hidden Characters", hidden);
    AddRow("Location", KLT_ScreenName(folder), true);
    QString kind = Kind(st.stx_mode);
    if (S_ISREG(st.stx_mode))
        kind += " (" + QMimeDatabase().mimeTypeForFile(QFile::decodeName(path)).comment() + ")";
    AddRow("Type", kind);
    if (S_ISLNK(st.stx_mode)) {
        char target[4096];
        // readlinkat writes no final zero, so the string is built from the returned length.
        ssize_t n = readlinkat(dir, at, target, sizeof target - 1);
        AddRow("Link Target", n >= 0 ? KLT_ScreenName(std::string(target, static_cast<size_t>(n))) : QString("?"), true);
    }
    // The size of a directory's own inode says nothing about its contents, so the totals replace
    // it when they are known.
    if (is_directory && m_haveCounts) {
        AddRow("Contains", KLT_ScreenCount(m_files) + " Files, " + KLT_ScreenCount(m_dirs) + " Directories");
        AddRow("Size", Bytes(m_space));
    } else {
        AddRow("Size", Bytes(st.stx_size));
    }
    // stx_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are
    // 4096 bytes. A sparse file can take less than its size.
    AddRow("Size on Disk", Bytes(static_cast<KLT_U64>(st.stx_blocks) * 512));
    // Not every file system records a creation time; the mask tells whether the field was filled
    // in.
    if (st.stx_mask & STATX_BTIME)
        AddRow("Created", Stamp(st.stx_btime));
    AddRow("Modified", Stamp(st.stx_mtime));
    AddRow("Accessed", Stamp(st.stx_atime));
    AddRow("Changed", Stamp(st.stx_ctime));
    char owner[260] = {};
    KLT_U32 detail = 0;
    if (!KLT_GetUserNameById(st.stx_uid, owner, sizeof owner, &detail))
        std::snprintf(owner, sizeof owner, "%u", st.stx_uid);
    AddRow("Owner", KLT_ScreenName(owner));
    struct group gr, *found = nullptr;
    char buffer[4096];
    // getgrgid_r also returns 0 when the group does not exist and then leaves found null, so both
    // are tested before the number is shown instead. The name points into buffer, which has to
    // outlive its use.
    QString group = getgrgid_r(st.stx_gid, &gr, buffer, sizeof buffer, &found) == 0 && found
                        ? KLT_ScreenName(gr.gr_name)
                        : QString::number(st.stx_gid);
    AddRow("Group", group);
    AddRow("Permissions", Permissions(st.stx_mode));
    AddRow("Hard Links", QString::number(st.stx_nlink));
    AddRow("Device", QString("%1:%2").arg(st.stx_dev_major).arg(st.stx_dev_minor));
    AddRow("Inode", QString::number(st.stx_ino));
    return 1;
}
