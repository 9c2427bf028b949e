// One tree of hostile names through every writer and every format: names that hold characters
// XML forbids (U+FFFE, U+FFFF, a noncharacter of an upper plane, a surrogate encoded in bytes),
// C0 and C1 controls, an escape sequence, line ends (the Unicode ones too), bidirectional
// formatting and invisible format characters, the starts of spreadsheet formulas and the
// workbook's own "_xHHHH_" escape. The tree is made on disk and scanned by the engine; the
// summary, consolidated, top-list, change, single-report, batch, classification and hash
// writers write it, and hostile_check.py reads each document back with the standard reader of
// its format (html.parser, csv, xml.etree, json, openpyxl; qpdf and pdftotext) and finds every
// name exactly or in its documented replacement form.
#include "KLT_ClsModule.h"
#include "KLT_ClsReport.h"
#include "KLT_ClsReporter.h"
#include "KLT_HashManager.h"
#include "KLT_SearchRule.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeBatchReporter.h"
#include "KLT_SizeChangeManager.h"
#include "KLT_SizeChangeReport.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeConsReport.h"
#include "KLT_SizeDirList.h"
#include "KLT_SizeFileList.h"
#include "KLT_SizeManager.h"
#include "KLT_SizeReportManager.h"
#include "summary_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace {

// Files of the tree, one a name, in the scanned directory.
const std::vector<std::string> kFiles = {
    "fffe-\xEF\xBF\xBE.txt",          // U+FFFE
    "ffff-\xEF\xBF\xBF.dat",          // U+FFFF
    "plane-\xF0\x9F\xBF\xBE.txt",     // U+1FFFE
    "surrogate-\xED\xA0\x80.txt",     // U+D800 encoded in bytes: no UTF-8
    "c0-\x01\x02\x1F.txt",
    "esc-\x1B[31mred.txt",
    "=cmd(1).txt",
    "+plus.txt",
    "-minus.txt",
    "@at.txt",
    "_x0041_.txt",
    "cr-\r-mid.txt",
    "lf-\n-mid.txt",
    "\ttab-lead.txt",
    "\rcr-lead.txt",
    "nel-\xC2\x85-mid.txt",         // the Unicode line ends
    "ls-\xE2\x80\xA8-mid.txt",
    "ps-\xE2\x80\xA9-mid.txt",
    "c1-\xC2\x9B" "1m.txt",          // a C1 control
    "rlo-\xE2\x80\xAE" "txt.exe",    // RIGHT-TO-LEFT OVERRIDE: reads as "rlo-exe.txt"
    "iso-\xE2\x81\xA7" "x" "\xE2\x81\xA9.txt", // an isolate and its end
    // the implicit marks ALM, LRM, RLM; the invisible BOM, ZWSP, SHY and language tag
    "marks-\xD8\x9C" "a\xE2\x80\x8E" "b\xE2\x80\x8F" "c\xEF\xBB\xBF" "d\xE2\x80\x8B\xC2\xAD" "e\xF3\xA0\x80\x81.txt",
    "ext.=x\xEF\xBF\xBE",             // a category of its own by extension
};
// Directories of the tree, each with one file "in".
const std::vector<std::string> kDirs = {"dir-\xEF\xBF\xBF-\x1B", "=dir _x0042_"};

const char kTitle[] = "Title \xEF\xBF\xBE =x _x0041_ \x1B[1m";
const char kCommand[] = "=Cmd \xEF\xBF\xBF @x";
const char kHost[] = "host-\x1B-\xEF\xBF\xBE";

template <class T> KLT_U32 WaitDone(T &object)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (object.GetProcessStatus() == 11 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return object.GetProcessStatus();
}

int RunProgram(std::vector<std::string> args, const std::string &out_path)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class HostileNames : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        env = new ReportStoreEnv();
        store = new KLT_SizeReportManager(&env->config, env->user.get(), &env->params);
        ASSERT_EQ(store->Init(), 1);
        tree = env->Path("tree");
        fs::create_directories(tree);
        std::ofstream(tree + "/keep.txt") << "kept";
        // The first report holds only "keep.txt": every hostile name is new in the second.
        Scan(&first);
        KLT_U32 size = 1000;
        for (const std::string &name : kFiles) {
            std::ofstream(tree + "/" + name, std::ios::binary) << std::string(size, 'x');
            size += 100;
        }
        for (const std::string &name : kDirs) {
            fs::create_directory(tree + "/" + name);
            std::ofstream(tree + "/" + name + "/in", std::ios::binary) << std::string(size, 'y');
            size += 100;
        }
        Scan(&second);
        for (const auto &n : kFiles)
            paths.push_back(tree + "/" + n);
        for (const auto &n : kDirs)
            paths.push_back(tree + "/" + n);
        out = env->Path("out");
        fs::create_directories(out);
    }

    static void TearDownTestSuite()
    {
        if (const char *keep = std::getenv("ORX_KEEP"))
            fs::copy(out, keep, fs::copy_options::recursive);
        delete store;
        delete env;
        store = nullptr;
        env = nullptr;
    }

    // Scans the tree with the engine and stores the report under the hostile texts.
    static void Scan(KLT_U32 *id)
    {
        KLT_SizeManager scan(&env->config, env->user.get(), &env->params);
        KLT_SizeCommand command(nullptr);
        command.AddInputDir(tree.c_str());
        ASSERT_EQ(scan.ClearAll(), 1);
        ASSERT_EQ(scan.ResetAll(), 1);
        ASSERT_EQ(scan.Init(&command), 1);
        ASSERT_EQ(scan.StartProcess(), 1);
        ASSERT_EQ(WaitDone(scan), 1u);
        scan.StopProcess(0);
        KLT_SizeReport *report = scan.GetSizeReport();
        report->SetReportTitle(kTitle);
        report->SetCommandName(kCommand);
        report->SetHostName(kHost);
        ASSERT_EQ(store->AddReport(nullptr, report, id, nullptr), 1);
    }

    void Load(KLT_U32 id, KLT_SizeReport *report) { ASSERT_EQ(store->LoadReport(0, id, report, nullptr), 1); }

    // "" when every name was found in the document in its format's form, else the checker's words.
    std::string Check(const char *format, const std::string &document, const std::vector<std::string> &names)
    {
        std::string list = document + ".names", said = document + ".said";
        {
            std::ofstream f(list, std::ios::binary);
            for (const auto &n : names)
                f << Hex(n) << "\n";
        }
        // Debian's interpreter, which has the Debian packages (python3-openpyxl).
        const char *python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        int rc = RunProgram({python, ORX_HOSTILE_CHECKER, format, document, list}, said);
        std::string words = ReadFile(said);
        return rc == 0 ? "" : words.empty() ? "checker exit " + std::to_string(rc) : words;
    }

    static std::vector<std::string> Names(std::initializer_list<const std::vector<std::string> *> lists)
    {
        std::vector<std::string> all;
        for (const auto *l : lists)
            all.insert(all.end(), l->begin(), l->end());
        return all;
    }

    static ReportStoreEnv *env;
    static KLT_SizeReportManager *store;
    static std::string tree, out;
    static KLT_U32 first, second;
    static std::vector<std::string> paths; // of the files and directories
};

ReportStoreEnv *HostileNames::env = nullptr;
KLT_SizeReportManager *HostileNames::store = nullptr;
std::string HostileNames::tree, HostileNames::out;
KLT_U32 HostileNames::first = KLT_NO_ID, HostileNames::second = KLT_NO_ID;
std::vector<std::string> HostileNames::paths;

struct Format
{
    KLT_U32 code;
    const char *name;
};

const Format kAll[] = {{0, "html"}, {1, "txt"}, {2, "csv"}, {5, "xml"}, {6, "pdf"}, {9, "xlsx"}, {14, "json"}};

const std::vector<std::string> kTexts = {kTitle, kCommand, kHost};

} // namespace

TEST_F(HostileNames, SummaryInEveryFormat)
{
    KLT_List<KLT_SizeReportInfo *> list;
    for (KLT_U32 id : {first, second}) {
        KLT_SizeReportInfo *info = nullptr;
        ASSERT_EQ(store->GetReportIndex()->GetReportInfo(0, id, &info), 1);
        list.AddItemToTail(info, id);
    }
    // The second report's top directory lists every name of the tree; the extension charts
    // hold the hostile extension.
    // (The JSON document names no command.)
    const std::vector<std::string> names = Names({&kFiles, &kDirs, &kTexts});
    for (const Format &f : kAll) {
        SummaryRun run;
        run.format = f.code;
        run.path = out + "/summary." + f.name;
        run.flags = 0x3;
        ASSERT_EQ(WriteSummary(*env, *store, &list, run), 1) << f.name;
        std::vector<std::string> want = names;
        if (f.code == 14)
            want.erase(std::find(want.begin(), want.end(), kCommand));
        EXPECT_EQ(Check(f.name, run.path, want), "") << f.name;
    }
}

TEST_F(HostileNames, ConsolidatedInEveryFormat)
{
    KLT_SizeReport a(&env->config, env->user.get(), &env->params), b(&env->config, env->user.get(), &env->params);
    Load(first, &a);
    Load(second, &b);
    KLT_SizeConsReport cons(&env->config, env->user.get(), &env->params);
    cons.SetReportTitle(kTitle);
    for (KLT_SizeReport *r : {&a, &b})
        for (KLT_U32 mode : {100u, 102u})
            ASSERT_EQ(cons.ProcessReport(r, r, mode), 1);
    for (const Format &f : {Format{0, "html"}, Format{6, "pdf"}, Format{9, "xlsx"}}) {
        std::string path = out + "/consolidated." + f.name;
        ASSERT_EQ(cons.Save(path.c_str(), f.code), 1) << f.name;
        EXPECT_EQ(Check(f.name, path, kTexts), "") << f.name;
    }
}

TEST_F(HostileNames, TopListsInEveryFormat)
{
    KLT_SizeReport report(&env->config, env->user.get(), &env->params);
    Load(second, &report);
    KLT_SizeDirList dirs(&env->config, env->user.get(), &env->params);
    KLT_SizeFileList files(&env->config, env->user.get(), &env->params, kTitle);
    ASSERT_EQ(dirs.DoProcessReport(&report, nullptr), 1);
    ASSERT_EQ(files.DoProcessReport(&report, nullptr, 0, nullptr), 1);
    std::vector<std::string> dir_paths(paths.end() - kDirs.size(), paths.end()), file_paths(paths);
    file_paths.resize(kFiles.size());
    file_paths.push_back(kTitle);
    for (const Format &f : {Format{0, "html"}, Format{1, "txt"}, Format{2, "csv"}, Format{6, "pdf"}, Format{9, "xlsx"}}) {
        std::string d = out + "/dirs." + f.name, p = out + "/files." + f.name;
        ASSERT_EQ(dirs.SaveReport(f.code, d.c_str()), 1) << f.name;
        ASSERT_EQ(files.SaveReport(f.code, p.c_str()), 1) << f.name;
        // Long paths lose their middle in PDF cells: there the documents are only read.
        bool pdf = f.code == 6;
        EXPECT_EQ(Check(f.name, d, pdf ? std::vector<std::string>{} : dir_paths), "") << f.name;
        EXPECT_EQ(Check(f.name, p, pdf ? std::vector<std::string>{kTitle} : file_paths), "") << f.name;
    }
}

TEST_F(HostileNames, ChangeReportInEveryFormat)
{
    KLT_SizeReport a(&env->config, env->user.get(), &env->params), b(&env->config, env->user.get(), &env->params);
    Load(first, &a);
    Load(second, &b);
    KLT_SizeChangeReport changes(&env->config, env->user.get(), &env->params);
    changes.SetReportTitle(kTitle);
    changes.SetChangeFlags(0x7F);
    KLT_SizeChangeManager manager(&env->config, env->user.get(), &env->params, nullptr);
    KLT_U32 error = 0;
    ASSERT_EQ(manager.DoCompare(&a, &b, &changes, nullptr, &error), 1);
    std::vector<std::string> names = Names({&paths});
    names.push_back(kTitle);
    for (const Format &f : kAll) {
        if (f.code == 14)
            continue;
        std::string path = out + "/change." + f.name;
        ASSERT_EQ(changes.SaveReport(f.code, path.c_str()), 1) << f.name;
        EXPECT_EQ(Check(f.name, path, names), "") << f.name;
    }
}

TEST_F(HostileNames, SingleReportAndBatchExportsInEveryFormat)
{
    KLT_SizeReport report(&env->config, env->user.get(), &env->params);
    Load(second, &report);
    report.SetExportLevels(0);
    report.SetExportPerLevel(0);
    std::vector<std::string> names = Names({&paths});
    names.push_back(kTitle);
    for (const Format &f : kAll) {
        std::string path = out + "/export." + f.name;
        KLT_U32 error = 0;
        ASSERT_EQ(report.Export(path.c_str(), f.code, 5, &error), 1) << f.name << " " << error;
        EXPECT_EQ(Check(f.name, path, names), "") << f.name;
    }

    // The batch exporter: one category of every file, named with hostile characters.
    const std::string category =
        "Cat \xEF\xBF\xBE =x\x1B \xE2\x80\xAE" "exe.\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xC2\x85" "b\xEF\xBB\xBF" "c";
    KLT_SearchRuleFactory factory(nullptr, 1);
    KLT_SearchRuleSet set(nullptr);
    KLT_SearchRuleExt rule;
    rule.SetOperator(KLT_OP_NE);
    rule.SetExtData("no-such-extension");
    ASSERT_EQ(set.AddRuleList(category.c_str(), &factory, &rule), 1);
    names = Names({&paths});
    names.push_back("Disk Analysis Report - " + category);
    for (const Format &f : kAll) {
        std::string dir = out + "/batch-" + f.name;
        fs::create_directories(dir);
        KLT_SizeBatchReporter batch(&env->config, env->user.get(), &env->params);
        ASSERT_EQ(batch.SaveReports(&report, f.code, 2, &set, dir.c_str()), 1) << f.name;
        ASSERT_EQ(WaitDone(batch), 1u) << f.name;
        std::vector<fs::path> written{fs::directory_iterator(dir), fs::directory_iterator()};
        ASSERT_EQ(written.size(), 1u) << f.name;
        EXPECT_EQ(Check(f.name, written[0].string(), names), "") << f.name;
        // The file's name holds no control, line end or formatting character of the category.
        const std::string file = written[0].filename().string();
        for (const char *raw :
             {"\x1B", "\xE2\x80\xAE", "\xD8\x9C", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xC2\x85", "\xEF\xBB\xBF"})
            EXPECT_EQ(file.find(raw), std::string::npos) << f.name << " " << Hex(file);
    }
}

TEST_F(HostileNames, ClassificationSavesInEveryFormat)
{
    const std::string class_name = "=Class \xEF\xBF\xBF _x0043_";
    KLT_ClsModule module;
    auto *all = new KLT_ClsClassGroup;
    all->SetGroupName("All");
    auto *cls = new KLT_ClsClass;
    cls->SetClassName(class_name.c_str());
    all->AddClass(cls);
    module.SetModuleName("Hostile Plugin");
    module.AddGroup(all);
    KLT_ClsReport report;
    report.InitResults(&module);
    report.SetPluginName("Hostile Plugin");
    report.SetHostName(kHost);
    report.SetReportTitle(kTitle);
    KLT_U64 total = 0;
    for (size_t i = 0; i < kFiles.size(); ++i) {
        report.AddFile(0, paths[i].c_str(), 100 + i);
        total += 100 + i;
    }
    report.SetTotalFiles(static_cast<KLT_U32>(kFiles.size()));
    report.SetTotalSpace(total);
    std::vector<std::string> names(paths.begin(), paths.begin() + kFiles.size());
    names.push_back(class_name);
    for (const Format &f : kAll) {
        std::string path = out + "/classes." + f.name;
        KLT_ClsReporter reporter(&env->config, env->user.get(), &env->params);
        ASSERT_EQ(reporter.StartExport(&report, f.code, 5, path.c_str()), 1) << f.name;
        ASSERT_EQ(WaitDone(reporter), 1u) << f.name;
        EXPECT_EQ(Check(f.name, path, names), "") << f.name;
    }
}

TEST_F(HostileNames, HashReportsInEveryFormat)
{
    std::vector<std::string> names = Names({&paths});
    names.resize(kFiles.size());
    for (const Format &f : {Format{0, "html"}, Format{2, "csv"}, Format{5, "xml"}, Format{14, "json"}}) {
        std::string path = out + "/hashes." + f.name;
        KLT_HashCommand command(nullptr);
        command.AddInputDir(tree.c_str());
        command.SetSignatureType(2);
        command.SetSaveReport(1);
        command.SetReportType(f.code);
        command.SetReportFile(path.c_str());
        command.SetReportTitle(kTitle);
        KLT_HashManager manager(&env->config, env->user.get(), &env->params);
        ASSERT_EQ(manager.Init(&command), 1) << f.name;
        ASSERT_EQ(manager.StartProcess(), 1) << f.name;
        ASSERT_EQ(WaitDone(manager), 1u) << f.name;
        EXPECT_EQ(Check(f.name, path, names), "") << f.name;
    }
}
