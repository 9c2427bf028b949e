// Classifier benchmark.
//
//   classify_bench [FILES]      default 1000000
//   classify_bench --run DIR
//
// Builds a report of FILES files (1000 per directory, about 60 extensions, sizes and stamps
// spread over years) in memory and prints one line per category mode: the time of one
// DoClassify pass over the whole report and the number of categories it made; the custom
// categories are three of usual rules (extensions, a regular expression, a wildcard).
// With --run, classifies the files of DIR with the built-in plug-in, once with all files and
// once with those that the usual rules select, and prints the time of each run.
#include "KLT_CategoryNames.h"
#include "KLT_ClsManager.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeClassifier.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_Time.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Creates a rule of the given type in the list and returns it, or null when the list cannot make
// one. The text goes in through the setter that fits the class of the created object. The type
// must name a kind whose class derives from KLT_FileRule, because the cast for the operator is not
// checked at run time.
KLT_SearchRule *AddRule(KLT_SearchRuleList *list, KLT_SearchRuleFactory *factory, KLT_U32 type, KLT_U32 op,
                        const char *text)
{
    KLT_SearchRule *rule = nullptr;
    if (!list->AddRule(factory, type, &rule, KLT_NO_ID, KLT_NO_ID))
        return nullptr;
    if (auto *ext = dynamic_cast<KLT_SearchRuleExt *>(rule))
        ext->SetExtData(text);
    if (auto *name = dynamic_cast<KLT_SearchRuleText *>(rule))
        name->SetText(text);
    static_cast<KLT_FileRule *>(rule)->SetOperator(op);
    return rule;
}

// Sources, shared libraries by a regular expression, configuration files by a wildcard.
void AddUsualRules(KLT_SearchRuleList *list, KLT_SearchRuleFactory *factory)
{
    AddRule(list, factory, KLT_RULE_TYPE_EXTENSION, KLT_OP_EQ, "c h cpp py txt md");
    // The group at the end lets version numbers follow the suffix: libz.so and libstdc++.so.6
    // match, but libpython3.11.so does not, because the part before .so admits no dot.
    AddRule(list, factory, KLT_RULE_TYPE_FILE_NAME, KLT_OP_REGEX, "^lib[a-z0-9_+-]+\\.so(\\.\\d+)*$");
    AddRule(list, factory, KLT_RULE_TYPE_FILE_NAME, KLT_OP_WILDCARD, "*.conf");
}

// Classifies the directory twice, first without search rules and then with the usual ones. Command
// and manager are new in each pass, so rules and counts do not carry over. It returns 1 as soon as
// a pass cannot start; the status of a finished pass is printed and does not change the return
// value.
int Run(const char *dir)
{
    KLT_SearchRuleFactory factory(nullptr, 1);
    for (int rules = 0; rules < 2; ++rules) {
        KLT_ClsCommand command(nullptr);
        command.AddInputDir(dir);
        if (rules)
            AddUsualRules(command.GetSearchRules(), &factory);
        KLT_ClsManager manager(nullptr, nullptr, nullptr);
        // The clock starts before Init, so the printed time covers setting up and starting as well
        // as the work itself.
        auto start = std::chrono::steady_clock::now();
        if (!manager.Init(&command) || !manager.StartProcess()) {
            std::fprintf(stderr, "classify_bench: cannot classify %s\n", dir);
            return 1;
        }
        // Waits without a time limit, so that the time and the counts below are taken after the
        // wait and not while files are still being handled.
        manager.Wait(KLT_INFINITE);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("classify_bench: run%s: %" PRIu32 " files classified, %" PRIu32 " excluded in %.3f s (status %" PRIu32
                    ")\n",
                    rules ? " with usual rules" : "", manager.GetDoneFiles(), manager.GetExcludedFiles(), seconds,
                    manager.GetProcessStatus());
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 2 && std::strcmp(argv[1], "--run") == 0)
        return Run(argv[2]);
    // Text that is not a number gives 0, and the report then holds only the top directory.
    KLT_U32 files = argc > 1 ? static_cast<KLT_U32>(std::strtoul(argv[1], nullptr, 10)) : 1000000;
    static const char *const kExt[] = {"jpg", "png", "txt", "pdf", "doc", "mp3", "mkv", "zip", "tar", "gz", "c", "h",
                                       "cpp", "py", "log", "tmp", "html", "css", "js", "json", "xml", "db", "so", "o",
                                       "a", "iso", "img", "md", "csv", "xls", "ppt", "svg", "gif", "bmp", "wav", "flac",
                                       "ogg", "avi", "mov", "mp4", "rs", "go", "java", "class", "jar", "deb", "rpm",
                                       "ttf", "otf", "bak", "old", "swp", "ini", "conf", "cfg", "yml", "toml", "lock",
                                       "pem", "key"};
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    {
        // The block ends the writer's life before any classifier reads the tree.
        KLT_SizeTreeWriter w(report.GetSizeTree());
        KLT_SizeTree *top = w.AddDirectory(report.GetSizeTree(), "/bench", 6, {});
        KLT_SizeTree *dir = nullptr;
        KLT_AbsTime now = KLT_GetAbsTime();
        std::string name;
        for (KLT_U32 i = 0; i < files; ++i) {
            // The test holds for i = 0 too, so dir is set before the first AddFile. With 2500
            // files, d0 and d1 get 1000 each and d2 gets 500.
            if (i % 1000 == 0) {
                name = "d" + std::to_string(i / 1000);
                dir = w.AddDirectory(top, name.c_str(), name.size(), {});
            }
            name = "file" + std::to_string(i);
            // Names whose number divides by 23 get no extension. For the others the step of 7
            // shares no factor with the 60 entries, so the index reaches all of them: file1
            // becomes file1.zip (index 7), file2 becomes file2.log (index 14).
            if (i % 23)
                name += std::string(".") + kExt[(i * 7) % (sizeof kExt / sizeof kExt[0])];
            KLT_SizeEntryInfo info;
            // The modulus runs from 1 to 2^30, which mixes empty, small and large files. File 5
            // gets its product modulo 32, which is 21 bytes; files 0 and 31 have modulus 1 and so
            // size 0. The cast widens the product before it can overflow 32 bits.
            info.size = (static_cast<KLT_U64>(i) * 2654435761u) % (1u << (i % 31));
            // Goes back 0 to 2999 whole days; file 1 gets 104729 % 3000 = 2729 days. The
            // modification time then follows by less than a day, so it is never before the
            // creation time.
            info.creationTime = now - (static_cast<KLT_U64>(i) * 104729u % 3000) * KLT_TICKS_PER_DAY;
            info.modificationTime = info.creationTime + (i % 86400) * KLT_TICKS_PER_SECOND;
            info.accessTime = info.modificationTime;
            info.attributes = 0x20;
            w.AddFile(dir, name.c_str(), name.size(), info, info.size);
        }
    }
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchRuleSet custom(nullptr);
    // Each row holds a category name, an extension list and a pattern. The Libraries pattern
    // relies on the "file" plus number names built above, so the two must change together.
    const char *const kCustom[][3] = {{"Sources", "c h cpp py", ""}, {"Libraries", "", "^file\\d+\\.(so|a|o)$"},
                                      {"Settings", "", "*.conf"}};
    // The extension list is tested first, and the pattern counts only when that list is empty. A
    // pattern that starts with ^ becomes a regular expression, another one a wildcard, as with
    // *.conf.
    for (const auto &c : kCustom) {
        KLT_SearchRuleList list(nullptr);
        if (c[1][0])
            AddRule(&list, &factory, KLT_RULE_TYPE_EXTENSION, KLT_OP_EQ, c[1]);
        else if (c[2][0] == '^')
            AddRule(&list, &factory, KLT_RULE_TYPE_FILE_NAME, KLT_OP_REGEX, c[2]);
        else
            AddRule(&list, &factory, KLT_RULE_TYPE_FILE_NAME, KLT_OP_WILDCARD, c[2]);
        custom.AddRuleList(c[0], &factory, &list);
    }
    const KLT_U32 modes[] = {KLT_CLS_EXTENSION, KLT_CLS_FILE_TYPE, KLT_CLS_SIZE, KLT_CLS_MTIME, KLT_CLS_MDATE,
                             KLT_CLS_CUSTOM};
    for (KLT_U32 mode : modes) {
        // A new classifier for each mode keeps the totals of one mode out of the next. Only the
        // custom mode is given the rule set.
        KLT_SizeClassifier classifier(nullptr, nullptr, nullptr, mode == KLT_CLS_CUSTOM ? &custom : nullptr);
        // Building the report and the classifier stays outside the measured time. A failed pass
        // still prints its line, marked as failed, and the loop goes on.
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
