/*
 * Edits a list of input files and directories. The tree items are the store: each carries its kind
 * and raw path as item data, and filling, saving, counting and analysis work on them. Entries from
 * a caller's list or a file dialog go through one method that rejects duplicates. Filling and the
 * buttons announce changes with InputsChanged, while a direct AddInput() call stays silent.
 */
#include "KLT_InputsWidget.h"

#include "KLT_ConfigObj.h"
#include "KLT_Images.h"
#include "KLT_ScreenText.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Kind of the entry: 1 is a file, and AnalyzeInputs() treats other values as directories.
constexpr int kKindRole = Qt::UserRole;
// Path as raw bytes. The item's text is for display and is not read back.
constexpr int kPathRole = Qt::UserRole + 1;

struct Mount
{
    std::string point;
    std::string type;
    std::string source;
};

// Undoes the octal escapes of /proc/self/mountinfo ("\040" for a blank).
std::string Unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // An escape needs three characters after the backslash; a shorter tail is copied as it is.
        // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
        if (s[i] == '\\' && i + 3 < s.size()) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else
            out += s[i];
    }
    return out;
}

bool ReadMounts(std::vector<Mount> *mounts)
{
    // The "e" flag closes the descriptor on exec, so child processes do not inherit it.
    FILE *f = std::fopen("/proc/self/mountinfo", "re");
    if (!f)
        return false;
    char line[8192];
    while (std::fgets(line, sizeof line, f)) {
        std::vector<std::string> fields;
        for (char *tok = std::strtok(line, " \n"); tok; tok = std::strtok(nullptr, " \n"))
            fields.emplace_back(tok);
        // The number of optional fields before the "-" varies, so type and source are found
        // relative to it. In "41 28 0:35 / /mnt rw - nfs4 host:/x rw" dash is 6, the type is field
        // 7 and the source field 8; the mount point is field 4 either way.
        size_t dash = 0;
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        // Without a "-" dash equals the number of fields, so such a line is skipped here too.
        if (fields.size() < 5 || dash + 2 >= fields.size())
            continue;
        mounts->push_back({Unescape(fields[4]), fields[dash + 1], Unescape(fields[dash + 2])});
    }
    std::fclose(f);
    return true;
}

bool IsNetworkType(const std::string &type)
{
    // Whole names are compared, so a mount of another fuse type counts as a disk.
    static const char *const kTypes[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "9p", "ceph", "afs", "davfs"};
    for (const char *t : kTypes)
        if (type == t)
            return true;
    return false;
}

QString Display(const QByteArray &path)
{
    return KLT_ScreenName(path.constData());
}

} // namespace

KLT_InputsWidget::KLT_InputsWidget(QWidget *parent, VRM_Config *, VRM_ConfigUser *, KLT_ConfigObj *,
                                   const char *title, int)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new QTreeWidget(this);
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setColumnCount(1);
    m_view->setHeaderLabels({QString::fromUtf8(title ? title : "")});
    m_view->header()->setStretchLastSection(true);
    layout->addWidget(m_view, 1);
    auto *buttons = new QVBoxLayout;
    auto make = [this, buttons](const char *icon, const char *tip) {
        auto *b = new QToolButton(this);
        b->setIcon(KLT_LoadIcon(icon));
        b->setIconSize(QSize(16, 16));
        b->setFixedSize(28, 28);
        b->setToolTip(QString::fromUtf8(tip));
        buttons->addWidget(b);
        return b;
    };
    m_addDir = make(":/images/folder_16px.png", "Add Directory ...");
    m_addFile = make(":/images/file_16px.png", "Add File ...");
    m_remove = make(":/images/file_delete_16px.png", "Remove Selected Inputs");
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(m_addDir, &QToolButton::clicked, this, &KLT_InputsWidget::AddDirectory);
    connect(m_addFile, &QToolButton::clicked, this, &KLT_InputsWidget::AddFile);
    connect(m_remove, &QToolButton::clicked, this, &KLT_InputsWidget::RemoveSelected);
}

// Replaces the content; a null list just empties the view. AddInput() drops duplicates and empty
// paths, and the signal is sent once at the end, not per entry.
int KLT_InputsWidget::FillWidget(KLT_List<KLT_U32> *inputs)
{
    m_view->clear();
    if (inputs)
        for (auto *it = inputs->GetHead(); it; it = it->next)
            AddInput(it->GetValue(), it->GetName());
    emit InputsChanged();
    return 1;
}

int KLT_InputsWidget::UpdateInputs(KLT_List<KLT_U32> *inputs)
{
    if (!inputs)
        return 0;
    inputs->Clear();
    // An entry that cannot be added turns the result to 0, but the remaining ones are still
    // written.
    int ok = 1;
    for (int i = 0; i < m_view->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_view->topLevelItem(i);
        QByteArray path = item->data(0, kPathRole).toByteArray();
        if (!inputs->AddItemToTail(item->data(0, kKindRole).toUInt(), path.constData()))
            ok = 0;
    }
    return ok;
}

// Counts files, network shares, disks and plain directories. The counters are incremented, not
// set, so the caller must initialize them, and they must not be null. If the mount table cannot be
// opened the result is 0 and the counters are unchanged.
int KLT_InputsWidget::AnalyzeInputs(KLT_ConfigObj *servers, KLT_U32 *dirs, KLT_U32 *disks, KLT_U32 *shares,
                                    KLT_U32 *files)
{
    std::vector<Mount> mounts;
    if (!ReadMounts(&mounts))
        return 0;
    for (int i = 0; i < m_view->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_view->topLevelItem(i);
        if (item->data(0, kKindRole).toUInt() == 1) {
            ++*files;
            continue;
        }
        std::string path = item->data(0, kPathRole).toByteArray().toStdString();
        const Mount *mount = nullptr;
        // Only an exact mount point matches: "/mnt/nas/photos" below a share at "/mnt/nas" counts
        // as a directory. With several mounts at one point the one listed last wins.
        for (const Mount &m : mounts)
            if (m.point == path)
                mount = &m;
        if (mount && IsNetworkType(mount->type)) {
            ++*shares;
            if (servers)
                servers->AddField(mount->source.c_str(), mount->point.c_str(), 1);
        } else if (mount)
            ++*disks;
        else
            ++*dirs;
    }
    return 1;
}

int KLT_InputsWidget::AddInput(KLT_U32 kind, const char *path)
{
    if (!path || !*path)
        return 0;
    QByteArray raw(path);
    // The same path may appear once per kind. Bytes are compared, so "/data" and "/data/" are two
    // entries.
    for (int i = 0; i < m_view->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_view->topLevelItem(i);
        if (item->data(0, kKindRole).toUInt() == kind && item->data(0, kPathRole).toByteArray() == raw)
            return 0;
    }
    auto *item = new QTreeWidgetItem;
    item->setIcon(0, KLT_LoadIcon(kind == 1 ? ":/images/file_16px.png" : ":/images/folder_16px.png"));
    item->setText(0, Display(raw));
    item->setToolTip(0, Display(raw));
    item->setData(0, kKindRole, kind);
    item->setData(0, kPathRole, raw);
    m_view->addTopLevelItem(item);
    return 1;
}

KLT_U32 KLT_InputsWidget::GetInputCount() const
{
    return static_cast<KLT_U32>(m_view->topLevelItemCount());
}

void KLT_InputsWidget::AddDirectory()
{
    QString dir = QFileDialog::getExistingDirectory(this, "Select Directory", QDir::homePath());
    // The name is empty when the dialog was cancelled. A duplicate changes nothing and sends no
    // signal.
    if (!dir.isEmpty() && AddInput(0, QFile::encodeName(dir).constData()))
        emit InputsChanged();
}

void KLT_InputsWidget::AddFile()
{
    QString file = QFileDialog::getOpenFileName(this, "Select File", QDir::homePath());
    if (!file.isEmpty() && AddInput(1, QFile::encodeName(file).constData()))
        emit InputsChanged();
}

void KLT_InputsWidget::RemoveSelected()
{
    const QList<QTreeWidgetItem *> selected = m_view->selectedItems();
    if (selected.isEmpty())
        return;
    // Deleting an item also takes it out of the tree; selected is a separate list, so it is not
    // altered meanwhile.
    qDeleteAll(selected);
    emit InputsChanged();
}
