/*
 * Packs a report into a zip archive by way of a temporary file. KLT_WriteZipped makes a fresh
 * directory, lets the caller's writer fill one file in it, adds that file to the archive under the
 * name from KLT_ZipEntryName and then removes file and directory.
 */
#include "KLT_ExportZip.h"

#include "KLT_ExportSink.h"
#include "KLT_Report.h"
#include "KLT_ZipFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

// An extension left after dropping ".zip" wins over the format: "a.html.zip" gives "a.html", while
// "a.zip" and "a." both give "a.txt" in text format.
std::string KLT_ZipEntryName(const char *path, KLT_U32 format)
{
    const char *slash = std::strrchr(path, '/');
    std::string name = slash ? slash + 1 : path;
    if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".zip") == 0)
        name.resize(name.size() - 4);
    if (name.empty())
        name = "Report";
    if (name.find('.') == std::string::npos || name.back() == '.') {
        if (name.back() != '.')
            name += '.';
        name += KLT_GetExportExtension(format);
    }
    return name;
}

int KLT_WriteZipped(const char *path, KLT_U32 format, const std::function<int(const char *file, KLT_U32 *error)> &write,
                    KLT_U32 *error, const char *source)
{
    const char *base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/orv-export-XXXXXX";
    if (!::mkdtemp(dir.data())) {
        *error = static_cast<KLT_U32>(errno);
        return 0;
    }
    std::string entry = KLT_ZipEntryName(path, format);
    std::string file = dir + "/" + entry;
    int ok = write(file.c_str(), error);
    if (ok) {
        KLT_ZipFile zip;
        ok = zip.Open(path) && zip.AddFile(file.c_str(), entry.c_str()) && zip.Close();
        // EIO stands for any zip failure; an error set by the writer, such as ECANCELED, reaches
        // the caller unchanged.
        if (!ok) {
            *error = EIO;
            KLT_GetReportFunction(__FILE__, __LINE__)(KLT_LOG_ERROR, "%s: Cannot create zip file - %s",
                                                      source ? source : "", path);
        }
    }
    // The file must go first, since rmdir removes only an empty directory.
    std::remove(file.c_str());
    ::rmdir(dir.c_str());
    return ok;
}
