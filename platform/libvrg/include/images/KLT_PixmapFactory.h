// File-type pictures for the result views: the MIME type comes from the file name alone (the
// file is never opened), the picture from the type's family, cached per type. Safe on any
// thread (QImage only, caches under a lock); the pictures live as long as the factory.
#pragma once

#include "KLT_Object.h"
#include "KLT_Types.h"

#include <QImage>

#include <map>
#include <memory>
#include <mutex>
#include <string>

class VRM_Config;

class KLT_Pixmap : public KLT_Object
{
public:
    explicit KLT_Pixmap(QImage image = QImage()) : m_image(std::move(image)) { m_nValid = 1; }
    const QImage &GetImage() const { return m_image; }

private:
    QImage m_image;
};

class KLT_PixmapFactory : public KLT_Object
{
public:
    explicit KLT_PixmapFactory(VRM_Config *config);
    ~KLT_PixmapFactory() override;
    KLT_PixmapFactory(const KLT_PixmapFactory &) = delete;
    KLT_PixmapFactory &operator=(const KLT_PixmapFactory &) = delete;

    // File-specific icons: with the flag off every file of a type family shares one picture.
    int GetFileSpecificIcons() const { return m_fileSpecific; }
    void SetFileSpecificIcons(int on) { m_fileSpecific = on; }

    // The small picture of a file name: 1 and a factory-owned picture, or 0.
    int CreateFileTypeIconSmall(const char *path, KLT_Pixmap **out);
    // The resource picture (":/images/..."), cached; 0 for an unknown name.
    int CreateResourceImage(const char *resource, KLT_Pixmap **out);
    // The picture's resource name for a file name's MIME type ("image_16px.png", ...).
    static const char *GetFileTypeResource(const char *path);

private:
    std::mutex m_lock;
    std::map<std::string, std::unique_ptr<KLT_Pixmap>> m_cache;
    int m_fileSpecific = 1;
};
