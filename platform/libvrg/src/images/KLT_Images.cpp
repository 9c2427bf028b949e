/*
 * Turns a resource name into a picture. The name becomes a path in the Qt resources, which the
 * image loader opens directly, while the icon loader prefers a matching desktop theme icon and
 * falls back to the built-in picture.
 */
#include "KLT_Images.h"

#include <QGuiApplication>
#include <QThread>

#include <cstring>

namespace {

// Theme names of the pictures that have a clear freedesktop counterpart.
const struct
{
    const char *stem;
    const char *theme;
} kThemeNames[] = {
    {"pause", "media-playback-pause"}, {"stop", "media-playback-stop"}, {"save", "document-save"},
    {"search", "edit-find"},           {"gau", "go-up"},                {"up", "go-up"},
    {"options", "preferences-system"}, {"clear", "edit-clear"},         {"file_delete", "edit-delete"},
    {"file_copy", "edit-copy"},        {"folder", "folder"},            {"file", "text-x-generic"},
};

// Cuts the folder and the last "_" part: ":/images/file_delete_16px.png" gives "file_delete". A
// name without "_" stays whole.
QString Stem(const QString &path)
{
    QString name = path.mid(path.lastIndexOf('/') + 1);
    int at = name.lastIndexOf('_');
    return at > 0 ? name.left(at) : name;
}

} // namespace

QString KLT_ImagePath(const char *resource)
{
    if (!resource)
        return QString();
    QString r = QString::fromUtf8(resource);
    if (r.startsWith(":/"))
        return r;
    return ":/images/" + r;
}

QImage KLT_LoadImage(const char *resource)
{
    return QImage(KLT_ImagePath(resource));
}

QIcon KLT_LoadIcon(const char *resource)
{
    QString path = KLT_ImagePath(resource);
    QIcon icon(path);
    // Theme icons and pixmaps belong to the GUI thread, so a call from another thread, or before
    // the application object exists, gets the built-in picture.
    if (qApp && QThread::currentThread() == qApp->thread()) {
        QString stem = Stem(path);
        for (const auto &t : kThemeNames) {
            if (stem != t.stem || !QIcon::hasThemeIcon(t.theme))
                continue;
            // A theme entry that cannot be drawn (an SVG without the plug-in) is no icon.
            QIcon themed = QIcon::fromTheme(t.theme);
            if (!themed.pixmap(16, 16).isNull())
                return themed;
        }
    }
    return icon;
}
