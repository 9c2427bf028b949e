// Zipped output of the exporters. write() puts the document at the file it is handed, in a
// private directory; the file then goes into an archive at path, named as the archive less
// ".zip" (with the format's extension when that leaves none). The archive appears only when
// both steps succeeded; the private file and directory are removed in every case.
//
//   KLT_WriteZipped("/home/u/Report.html.zip", 0, [&](const char *file, KLT_U32 *error) {
//       return WriteDocument(file, error); }, &error, "KLT_Foo::Export");
#pragma once

#include "KLT_Types.h"

#include <functional>
#include <string>

// 1 when the archive is in place; 0 with *error set (the system's error code, EIO for the
// archive step, logged with source) otherwise.
int KLT_WriteZipped(const char *path, KLT_U32 format, const std::function<int(const char *file, KLT_U32 *error)> &write,
                    KLT_U32 *error, const char *source);

// Name of the document inside the archive at path.
std::string KLT_ZipEntryName(const char *path, KLT_U32 format);
