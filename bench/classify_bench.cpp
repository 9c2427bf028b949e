// Classifier benchmark.
//
//   classify_bench [FILES]      default 1000000
//
// Builds a report of FILES files (1000 per directory, about 60 extensions, sizes and stamps
// spread over years) in memory and prints one line per category mode: the time of one
// DoClassify pass over the whole report and the number of categories it made.
#include "KLT_CategoryNames.h"
#include "KLT_SizeClassifier.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_Time.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    KLT_U32 files = argc > 1 ? static_cast<KLT_U32>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    static const char *const kExt[] = {"jpg", "png", "txt", "pdf", "doc", "mp3", "mkv", "zip", "tar", "gz", "c", "h",
                                       "cpp", "py", "log", "tmp", "html", "css", "js", "json", "xml", "db", "so", "o",
                                       "a", "iso", "img", "md", "csv", "xls", "ppt", "svg", "gif", "bmp", "wav", "flac",
                                       "ogg", "avi", "mov", "mp4", "rs", "go", "java", "class", "jar", "deb", "rpm",
                                       "ttf", "otf", "bak", "old", "swp", "ini", "conf", "cfg", "yml", "toml", "lock",
                                       "pem", "key"};
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    {
        KLT_SizeTreeWriter w(report.GetSizeTree());
        KLT_SizeTree *top = w.AddDirectory(report.GetSizeTree(), "/bench", 6, {});
        KLT_SizeTree *dir = nullptr;
        KLT_AbsTime now = KLT_GetAbsTime();
        std::string name;
        for (KLT_U32 i = 0; i < files; ++i) {
            if (i % 1000 == 0) {
                name = "d" + std::to_string(i / 1000);
                dir = w.AddDirectory(top, name.c_str(), name.size(), {});
            }
            name = "file" + std::to_string(i);
            if (i % 23)
                name += std::string(".") + kExt[(i * 7) % (sizeof kExt / sizeof kExt[0])];
            KLT_SizeEntryInfo info;
            info.size = (static_cast<KLT_U64>(i) * 2654435761u) % (1u << (i % 31));
            info.creationTime = now - (static_cast<KLT_U64>(i) * 104729u % 3000) * KLT_TICKS_PER_DAY;
            info.modificationTime = info.creationTime + (i % 86400) * KLT_TICKS_PER_SECOND;
            info.accessTime = info.modificationTime;
            info.attributes = 0x20;
            w.AddFile(dir, name.c_str(), name.size(), info, info.size);
        }
    }
    const KLT_U32 modes[] = {KLT_CLS_EXTENSION, KLT_CLS_FILE_TYPE, KLT_CLS_SIZE, KLT_CLS_MTIME, KLT_CLS_MDATE};
    for (KLT_U32 mode : modes) {
        KLT_SizeClassifier classifier(nullptr, nullptr, nullptr, nullptr);
        auto start = std::chrono::steady_clock::now();
        int ok = classifier.DoClassify(&report, mode, 0, nullptr, nullptr);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("classify_bench: mode %" PRIu32 " (%s): %" PRIu32 " files in %.3f s, %" PRIu32
                    " categories%s\n",
                    mode, VRM_GetClsModeDescription(mode), classifier.GetTotalFiles(), seconds,
                    classifier.GetCatCount(), ok ? "" : " (failed)");
    }
    return 0;
}
