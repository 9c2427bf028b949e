/*
 * Hands out small pictures by resource name or by file type. A file path is first reduced to one
 * of a few resource names and then takes the same cached route as a direct request. The factory
 * owns the pictures; callers get plain pointers into its cache.
 */
#include "KLT_PixmapFactory.h"

#include "KLT_Images.h"

#include <QMimeDatabase>

KLT_PixmapFactory::KLT_PixmapFactory(VRM_Config *)
{
    m_nValid = 1;
}

KLT_PixmapFactory::~KLT_PixmapFactory() = default;

const char *KLT_PixmapFactory::GetFileTypeResource(const char *path)
{
    if (!path || !*path)
        return "file_16px.png";
    static const QMimeDatabase db;
    QString name = QString::fromUtf8(path);
    name = name.mid(name.lastIndexOf('/') + 1);
    // MatchExtension judges by the name alone, so the file is not opened and need not exist.
    QMimeType type = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QString mime = type.name();
    // Must come before the archive test: "image/svg+xml-compressed" would otherwise count as an
    // archive.
    if (mime.startsWith("image/"))
        return "image_16px.png";
    if (mime.startsWith("audio/") || mime.startsWith("video/"))
        return "sound_16px.png";
    if (mime == "application/pdf" || mime.contains("document") || mime.contains("presentation") ||
        mime.contains("spreadsheet") || mime.contains("msword"))
        return "file_pdf_16px.png";
    if (type.inherits("application/x-compressed-tar") || mime.contains("zip") || mime.contains("compressed") ||
        mime.contains("archive") || mime.contains("-tar") || mime.contains("iso9660") || mime.contains("x-xz") ||
        mime.contains("zstd") || mime.contains("bzip"))
        return "gzip_file_16px.png";
    if (mime.contains("executable") || mime.contains("sharedlib") || mime.contains("x-shellscript"))
        return "action_16px.png";
    return "file_16px.png";
}

int KLT_PixmapFactory::CreateResourceImage(const char *resource, KLT_Pixmap **out)
{
    if (!resource || !out)
        return 0;
    // Held over lookup, loading and insertion, so two threads cannot load the same picture twice.
    std::lock_guard<std::mutex> lock(m_lock);
    std::string key = std::string("res:") + resource;
    auto it = m_cache.find(key);
    if (it == m_cache.end()) {
        QImage image = KLT_LoadImage(resource);
        // A failed load is not cached, so the next call tries again; *out stays untouched.
        if (image.isNull())
            return 0;
        it = m_cache.emplace(key, std::make_unique<KLT_Pixmap>(std::move(image))).first;
    }
    *out = it->second.get();
    return 1;
}

int KLT_PixmapFactory::CreateFileTypeIconSmall(const char *path, KLT_Pixmap **out)
{
    if (!out)
        return 0;
    const char *resource = GetFileTypeResource(path);
    if (!m_fileSpecific && std::string(resource) != "file_16px.png")
        resource = "file_16px.png";
    return CreateResourceImage(resource, out);
}
