/*
 * Opens files with the desktop's applications, tells whether a file counts as a program, and shows
 * a file in the file manager. Paths become percent-encoded file URLs, which Qt's opener and the
 * D-Bus calls are given. The chooser and the file manager are first asked for over the session
 * bus; when that brings no normal reply, a local dialog filled from desktop entries, or opening
 * the containing folder, takes over. Calls that open or show something return 1 or 0 and put an
 * errno value in the optional error output.
 */
#include "KLT_Shell.h"

#include "KLT_Path.h"
#include "KLT_Report.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMimeDatabase>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

bool EndsWithNoCase(const std::string &text, const char *tail)
{
    // The size is compared first: for a text shorter than the tail, the unsigned start offset
    // would wrap.
    size_t n = std::strlen(tail);
    return text.size() >= n && strncasecmp(text.c_str() + text.size() - n, tail, n) == 0;
}

void SetError(KLT_U32 *error, KLT_U32 code)
{
    if (error)
        *error = code;
}

// True only if the name has an owner on the session bus now; a service that the bus could start on
// demand but has not started counts as absent. A failed query gives false too.
bool SessionService(const char *name)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(name).value();
}

// A desktop entry that handles the MIME type: its name and its Exec line.
struct Handler
{
    QString name;
    QString exec;
};

QList<Handler> HandlersOf(const QString &mime)
{
    QList<Handler> out;
    QStringList seen;
    for (const QString &dir : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        QDir d(dir);
        for (const QString &file : d.entryList({"*.desktop"}, QDir::Files, QDir::Name)) {
            if (seen.contains(file))
                continue;
            // Noted before the entry is judged, so the first directory that holds a file name
            // decides for it: a user's entry marked NoDisplay also hides the system's entry of the
            // same name.
            seen << file;
            QSettings entry(d.filePath(file), QSettings::IniFormat);
            entry.beginGroup("Desktop Entry");
            QStringList types = entry.value("MimeType").toString().split(';', Qt::SkipEmptyParts);
            if (entry.value("NoDisplay").toString() == "true" || !types.contains(mime))
                continue;
            QString exec = entry.value("Exec").toString();
            if (!exec.isEmpty())
                out.append({entry.value("Name").toString(), exec});
        }
    }
    return out;
}

// Starts an Exec line with the file as an argument vector (no shell): the field codes of one
// or many files or URLs take the file, the other codes are dropped.
bool StartHandler(const Handler &handler, const QUrl &url)
{
    QStringList args = QProcess::splitCommand(handler.exec);
    if (args.isEmpty())
        return false;
    QStringList out;
    bool placed = false;
    for (const QString &a : args) {
        if (a == "%f" || a == "%F") {
            out << url.toLocalFile();
            placed = true;
        } else if (a == "%u" || a == "%U") {
            out << QString::fromLatin1(url.toEncoded());
            placed = true;
        } else if (a.size() == 2 && a[0] == '%') {
            continue;
        } else {
            out << a;
        }
    }
    if (!placed)
        out << url.toLocalFile();
    QString program = out.takeFirst();
    return QProcess::startDetached(program, out);
}

} // namespace

QUrl KLT_FileUrl(const char *path)
{
    QByteArray bytes(path ? path : "");
    return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

// Judges by the name's ending, then the execute bits, then the first bytes, and stops at the first
// that matches. A path that is empty, missing, not a regular file or, at the last step, unreadable
// gives 0.
int KLT_IsExecutableFile(const char *path)
{
    if (!path || !*path)
        return 0;
    struct stat st;
    // Folders usually carry execute bits as well, so they have to be ruled out before the mode is
    // looked at.
    if (KLT_StatPath(path, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    std::string name(path);
    if (EndsWithNoCase(name, ".desktop") || EndsWithNoCase(name, ".sh") || EndsWithNoCase(name, ".appimage"))
        return 1;
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
        return 1;
    // O_NOFOLLOW makes the first open fail on a symbolic link, and the second then follows it.
    // O_NONBLOCK keeps either from waiting, should the path name a pipe by now.
    int fd = KLT_OpenPathAt(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        fd = KLT_OpenPathAt(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return 0;
    unsigned char head[4] = {};
    ssize_t n = read(fd, head, sizeof head);
    close(fd);
    // The count guards both tests: a failed read gives -1 and matches neither, and a file of two
    // or three bytes can only match as a script.
    if (n >= 2 && head[0] == '#' && head[1] == '!')
        return 1;
    if (n == 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
        return 1;
    return 0;
}

// The second argument is ignored. The path is looked up first so that a missing file reports its
// own errno; Qt's opener gives only success or failure, and its failure is reported as ENOENT.
int KLT_ShellExecute(const char *path, const char *, KLT_U32 *error)
{
    SetError(error, 0);
    if (!path || !*path) {
        SetError(error, EINVAL);
        return 0;
    }
    struct stat st;
    if (KLT_StatPath(path, &st) != 0) {
        SetError(error, static_cast<KLT_U32>(errno));
        return 0;
    }
    if (!QDesktopServices::openUrl(KLT_FileUrl(path))) {
        SetError(error, ENOENT);
        return 0;
    }
    return 1;
}

// Mode 1 lets the user choose the application; every other mode opens the file with the default
// one. The directory has no effect in either case.
int KLT_ShellExecuteEx(const char *path, const char *, const char *directory, KLT_U32 mode, KLT_U32 *error,
                       QWidget *parent)
{
    if (mode != 1)
        return KLT_ShellExecute(path, directory, error);
    SetError(error, 0);
    if (!KLT_IsPathExists(path)) {
        SetError(error, ENOENT);
        return 0;
    }
    QUrl url = KLT_FileUrl(path);
    // The portal asks with its own chooser.
    if (SessionService("org.freedesktop.portal.Desktop")) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                          "/org/freedesktop/portal/desktop",
                                                          "org.freedesktop.portal.OpenURI", "OpenURI");
        QVariantMap options;
        options.insert("ask", true);
        call << QString() << QString::fromLatin1(url.toEncoded()) << options;
        QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
        // An error, or no answer within 5 seconds, goes on to the dialog below. A normal reply
        // means that the portal took the request, not that the user has chosen.
        if (reply.type() == QDBusMessage::ReplyMessage)
            return 1;
    }
    // Else the applications of the file's MIME type.
    QString mime = QMimeDatabase().mimeTypeForFile(url.toLocalFile()).name();
    QList<Handler> handlers = HandlersOf(mime);
    if (handlers.isEmpty()) {
        SetError(error, ENOENT);
        return 0;
    }
    QDialog dialog(parent);
    dialog.setWindowTitle("Open File With");
    auto *layout = new QVBoxLayout(&dialog);
    auto *list = new QListWidget(&dialog);
    // Rows are added in the order of the handlers, because the chosen row is used below as the
    // index into them.
    for (const Handler &h : handlers)
        list->addItem(h.name.isEmpty() ? h.exec : h.name);
    list->setCurrentRow(0);
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    // Cancelling returns 0 with the error still 0, which tells it apart from a failure.
    if (dialog.exec() != QDialog::Accepted || list->currentRow() < 0)
        return 0;
    if (!StartHandler(handlers[list->currentRow()], url)) {
        SetError(error, ENOEXEC);
        return 0;
    }
    return 1;
}

int KLT_ShowInFileManager(const char *path, KLT_U32 *error)
{
    SetError(error, 0);
    if (!path || !*path) {
        SetError(error, EINVAL);
        return 0;
    }
    if (SessionService("org.freedesktop.FileManager1")) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                          "org.freedesktop.FileManager1", "ShowItems");
        // ShowItems takes a list of URLs and a startup id, which is left empty.
        call << QStringList{QString::fromLatin1(KLT_FileUrl(path).toEncoded())} << QString();
        QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return 1;
    }
    std::string folder(path);
    size_t slash = folder.find_last_of('/');
    // The folder is the text before the last slash: "/a/b.txt" gives "/a". For "/x" that text
    // would be empty, so the root is named outright.
    folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : folder.substr(0, slash);
    return KLT_ShellExecute(folder.c_str(), nullptr, error);
}
