// Top list writers: every format parsed back (html.parser, csv.reader, UTF-8 text lines and
// openpyxl through toplists_check.py; pdfinfo and pdftotext) with names that hold markup,
// quotes, commas, line feeds, invalid UTF-8 and non-ASCII letters; each writer's empty-list
// rule; refused formats; failed saves that leave no file; and the process locale.
#include "analyses_fixture.h"
#include "pdf_check.h"

#include "KLT_OutputFormat.h"
#include "KLT_Report.h"
#include "KLT_SizeDirList.h"
#include "KLT_SizeFileList.h"
#include "KLT_System.h"
#include "KLT_Time.h"
#include "VRM_Config.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. The spawn calls below pass it on, so child tools
// run with the test process's current environment.
extern char **environ;

using namespace analyses_fixture;
namespace fs = std::filesystem;

namespace {

// Reads the raw bytes, so line feeds and invalid UTF-8 compare exactly. A file that can't be
// opened gives an empty string, not an error.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a program without a shell, so paths and arguments need no quoting. Returns its exit code,
// or -1 if it can't be started, can't be waited for or is ended by a signal. With out_path, only
// standard output goes to that file.
int RunProgram(std::vector<std::string> args, const std::string &out_path = "")
{
    // posix_spawnp wants writable char pointers and a null pointer at the end. They point into
    // args, which is a copy and must not change until the spawn.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!out_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    // The call returns the error number itself, so rc is tested and not errno.
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Makes a JSON string literal. The text passes through KLT_AppendUtf8Text before it is escaped,
// because names such as "bad\xFF\xFE" are not UTF-8 and JSON has to be.
std::string Json(const std::string &text)
{
    std::string shown, out = "\"";
    KLT_AppendUtf8Text(shown, text.c_str());
    KLT_AppendJsonString(out, shown.c_str());
    return out + "\"";
}

// Joins with a comma before each item but the first: no items give [], two give ["a", "b"].
std::string JsonList(const std::vector<std::string> &items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + Json(items[i]);
    return out + "]";
}

// Names that a file system may hold.
const std::vector<std::string> kNames = {"a&b<c>.txt", "it's, \"quoted\"", "line\nfeed", "bad\xFF\xFE",
                                         "Grüße ñ 日本", "<script>x</script>", " lead"};

// Fixture for the tests below. SetUp builds one report tree and fills a directory list and a file
// list from it; tests save those lists into a temporary directory, then compare the output with
// what Expected reads from the same lists, or with text that outside tools extract. Tests that
// need other content make their own lists but share config and the directory.
class TopListWriters : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This must be an array and not a pointer to a literal, since mkdtemp writes the final
        // name over the X characters.
        char pattern[] = "/tmp/orx-toplists-XXXXXX";
        dir = ::mkdtemp(pattern);
        config.SetProductType(VRM_PRODUCT_ORVANDI);
        KLT_UserInfo *user = nullptr;
        // The owner name holds a quote, an ampersand and angle brackets, so the owner column tests
        // escaping as the path column does.
        report.GetUserList()->AddUser("o'wner & <co>", &user);
        KLT_SizeTreeWriter w(report.GetSizeTree());
        KLT_SizeTree *data = AddDir(w, report.GetSizeTree(), "/data");
        // Sizes rise by 100 per name, so the order is fixed: the files in /data get 100 to 700,
        // and the file "f" in each sub-directory gets ten times as much, 1000 to 7000. The last
        // name, " lead", is therefore the largest in both groups.
        KLT_U64 size = 100;
        for (const std::string &name : kNames) {
            KLT_SizeEntryInfo info = Info(size, 0);
            info.creationTime = 133000000000000000ull;
            info.modificationTime = 133000864000000000ull;
            w.AddFile(data, name.c_str(), name.size(), info, size);
            // The length is passed separately, and the 4 added to it is the length of "-dir". A
            // longer or shorter suffix needs this number changed too.
            KLT_SizeTree *sub = w.AddDirectory(data, (name + "-dir").c_str(), name.size() + 4, Info(0, 0));
            KLT_SizeEntryInfo big = Info(size * 10);
            big.creationTime = info.creationTime;
            big.modificationTime = info.modificationTime;
            w.AddFile(sub, "f", 1, big, size * 10);
            size += 100;
        }
        KLT_SizeEntryInfo one = Info(1);
        one.creationTime = one.modificationTime = 133000000000000000ull;
        w.AddFile(AddDir(w, report.GetSizeTree(), "/"), "root-file", 9, one, 1);
        // The totals are copied once the tree is complete; entries added after this point would
        // not be counted in them.
        report.SetTotalFiles(report.GetSizeTree()->GetTotalFiles());
        report.SetTotalSpace(report.GetSizeTree()->GetTotalSpace());
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs on
        // half-filled lists.
        ASSERT_EQ(dirs.DoProcessReport(&report, nullptr), 1);
        ASSERT_EQ(files.DoProcessReport(&report, nullptr, 0, nullptr), 1);
    }
    // Set ORX_KEEP in the environment to keep the documents of a failing test; the directory's
    // path is then printed.
    void TearDown() override { if (!getenv("ORX_KEEP")) fs::remove_all(dir); else printf("kept %s\n", dir.c_str()); }

    std::string File(const std::string &name) const { return dir + "/" + name; }

    // Builds the JSON that the checker compares a document with. Inserting at the front reverses
    // the list, because the lists hold their entries smallest first while the documents show the
    // largest first. An entry without an owner is expected as "---".
    template <class List> std::string Expected(const List &list, const char *kind, const std::string &title)
    {
        std::vector<std::string> paths, owners;
        std::vector<const char *> p;
        // The branch is chosen at compile time, so each list type needs only its own getter.
        if constexpr (std::is_same_v<List, KLT_SizeDirList>) {
            for (auto *e : list.GetDirList()) {
                paths.insert(paths.begin(), e->path);
                owners.insert(owners.begin(), e->userName[0] ? e->userName : "---");
            }
        } else {
            for (auto *e : list.GetFileList()) {
                paths.insert(paths.begin(), e->path);
                owners.insert(owners.begin(), e->userName[0] ? e->userName : "---");
            }
        }
        return std::string("{\"kind\": \"") + kind + "\", \"title\": " + Json(title) + ", \"paths\": " +
               JsonList(paths) + ", \"owners\": " + JsonList(owners) + "}";
    }

    // Returns an empty string when the checker accepts the document, otherwise what it printed, or
    // its exit code if it printed nothing. Comparing the result with "" thus puts the reason into
    // the test's failure message.
    std::string Check(const char *format, const std::string &document, const std::string &expected)
    {
        std::string want = File(std::string("expected-") + format + ".json");
        std::string said = File(std::string("said-") + format + ".txt");
        // The stream is a temporary, so it is closed and flushed at the end of this statement,
        // before the checker opens the file.
        std::ofstream(want, std::ios::binary) << expected;
        const char *python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        int rc = RunProgram({python, ORX_TOPLISTS_CHECKER, format, document, want}, said);
        std::string words = ReadFile(said);
        return rc == 0 ? "" : (words.empty() ? "checker exit " + std::to_string(rc) : words);
    }

    // Returns what the tool printed. Each call overwrites tool.out, so one result never holds text
    // from an earlier one. EXPECT is used because ASSERT works only in functions that return void.
    std::string Tool(const std::vector<std::string> &args)
    {
        std::string out = File("tool.out");
        EXPECT_EQ(RunProgram(args, out), 0) << args[0];
        return ReadFile(out);
    }

    std::string dir;
    // Declared before the lists that are given its address, so it is destroyed after them.
    VRM_Config config;
    KLT_SizeReport report{nullptr, nullptr, nullptr};
    KLT_SizeDirList dirs{&config, nullptr, nullptr};
    KLT_SizeFileList files{&config, nullptr, nullptr, nullptr};
};

TEST_F(TopListWriters, EveryFormatParsesBackLargestFirst)
{
    // Nine directories: "/", "/data" and one sub-directory for each of the seven names.
    ASSERT_EQ(dirs.GetDirCount(), 2u + kNames.size());
    const std::string dirTitle = "Orvandi Top Directories Report";
    const std::string fileTitle = "Top " + std::to_string(files.GetFileCount()) + " Files by File Size";
    std::string wantDirs = Expected(dirs, "dirs", dirTitle), wantFiles = Expected(files, "files", fileTitle);
    // The second value serves both as the file extension and as the format name given to the
    // checker. PDF, format 6, is tested apart with the pdf tools.
    for (auto [format, kind] : {std::pair{0u, "html"}, std::pair{1u, "txt"}, std::pair{2u, "csv"},
                                std::pair{9u, "xlsx"}}) {
        std::string d = File(std::string("dirs.") + kind), f = File(std::string("files.") + kind);
        ASSERT_EQ(dirs.SaveReport(format, d.c_str()), 1) << kind;
        ASSERT_EQ(files.SaveReport(format, f.c_str()), 1) << kind;
        EXPECT_EQ(Check(kind, d, wantDirs), "") << "dirs " << kind;
        EXPECT_EQ(Check(kind, f, wantFiles), "") << "files " << kind;
    }
    // The directory list's text begins with its largest entry, the file list's with its title.
    EXPECT_EQ(ReadFile(File("dirs.txt")).rfind("Disk Space: ", 0), 0u);
    // rfind with position 0 can match only at the very start, so a result of 0 means that the text
    // begins with the title and an empty line.
    EXPECT_EQ(ReadFile(File("files.csv")).rfind(fileTitle + "\n\n", 0), 0u);

    for (auto [list, title] : {std::pair{0, dirTitle}, std::pair{1, fileTitle}}) {
        std::string pdf = File(list ? "files.pdf" : "dirs.pdf");
        ASSERT_EQ(list ? files.SaveReport(6, pdf.c_str()) : dirs.SaveReport(6, pdf.c_str()), 1);
        EXPECT_EQ(PdfProblems(pdf), "");
        std::string info = Tool({"pdfinfo", pdf});
        // The space before and the line feed after the title make sure that it ends its line in
        // the pdfinfo output, with nothing added behind it.
        EXPECT_NE(info.find(" " + title + "\n"), std::string::npos) << info;
        // The same keywords are expected for both lists, so the file list's PDF also names the
        // directories report.
        EXPECT_NE(info.find("Disk Space Analysis, Disk Space Usage, Top Directories Report"), std::string::npos);
        std::string text = Tool({"pdftotext", "-layout", pdf, "-"});
        EXPECT_NE(text.find(title), std::string::npos);
        EXPECT_NE(text.find(list ? "File Size (" : "Disk Space ("), std::string::npos);
        EXPECT_NE(text.find("Grüße ñ 日本"), std::string::npos) << text;
        EXPECT_NE(text.find("a&b<c>.txt"), std::string::npos);
        EXPECT_NE(text.find("o'wner & <co>"), std::string::npos);
        // Largest first: /data before its sub-directories; the largest file first.
        const char *first = list ? "/data/ lead-dir/f" : "/data ";
        // For files, 7000 has to come before 5000. For directories, the space after "/data" makes
        // the text match that directory's own row and not the paths below it.
        const char *second = list ? "/data/Grüße ñ 日本-dir/f" : "/data/ lead-dir";
        EXPECT_LT(text.find(first), text.find(second)) << text;
    }
}

TEST_F(TopListWriters, EmptyListsAndRefusedFormats)
{
    // Neither list processes a report, so both stay empty. The last argument of the file list
    // replaces "Files by File Size" in its title.
    KLT_SizeDirList emptyDirs(&config, nullptr, nullptr);
    KLT_SizeFileList emptyFiles(&config, nullptr, nullptr, "Largest Videos");
    KLT_ReportCapture capture;
    for (auto [format, method] : {std::pair{0u, "SaveReportHtml"}, std::pair{1u, "SaveReportText"},
                                  std::pair{2u, "SaveReportCsv"}, std::pair{6u, "SaveReportPdf"}}) {
        std::string path = File("empty-dirs-" + std::to_string(format));
        EXPECT_EQ(emptyDirs.SaveReport(format, path.c_str()), 0);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR,
                                (std::string("KLT_SizeDirList::") + method + ": No data to save report").c_str()),
                  1u);
        // An empty file list may be saved as PDF, unlike an empty directory list; that case is
        // checked after the loop.
        if (format == 6)
            continue;
        path = File("empty-files-" + std::to_string(format));
        EXPECT_EQ(emptyFiles.SaveReport(format, path.c_str()), 0);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR,
                                (std::string("KLT_SizeFileList::") + method + ": No data to save report").c_str()),
                  1u);
    }
    // Excel of both and the file list's PDF: a document with no data rows.
    std::string x1 = File("empty-dirs.xlsx"), x2 = File("empty-files.xlsx"), p = File("empty-files.pdf");
    ASSERT_EQ(emptyDirs.SaveReport(9, x1.c_str()), 1);
    ASSERT_EQ(emptyFiles.SaveReport(9, x2.c_str()), 1);
    ASSERT_EQ(emptyFiles.SaveReport(6, p.c_str()), 1);
    EXPECT_EQ(Check("xlsx", x1, "{\"kind\": \"dirs\", \"title\": \"\", \"paths\": [], \"owners\": []}"), "");
    EXPECT_EQ(Check("xlsx", x2, "{\"kind\": \"files\", \"title\": \"Top 0 Largest Videos\", \"paths\": [], "
                                "\"owners\": []}"),
              "");
    EXPECT_NE(Tool({"pdftotext", p, "-"}).find("Top 0 Largest Videos"), std::string::npos);

    // These use the filled lists, so the refusal comes from the format and not from missing data.
    // Each code is tried once per list, hence exactly one message each.
    for (KLT_U32 format : {3u, 4u, 5u, 14u}) {
        std::string path = File("refused-" + std::to_string(format));
        EXPECT_EQ(dirs.SaveReport(format, path.c_str()), 0);
        EXPECT_EQ(files.SaveReport(format, path.c_str()), 0);
        EXPECT_FALSE(fs::exists(path));
        std::string code = std::to_string(format);
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, ("KLT_SizeDirList::SaveReport: unsupported report format - " + code).c_str()),
                  1u);
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR, ("KLT_SizeFileList::SaveReport: unsupported report format - " + code).c_str()),
                  1u);
    }
}

TEST_F(TopListWriters, OneEntryAndAFailedSaveLeaveTheOldFile)
{
    KLT_SizeDirList one(&config, nullptr, nullptr);
    // A null owner has to appear as "---", and the 3 is the number expected in the row's third
    // cell.
    ASSERT_EQ(one.AddDir("/only", nullptr, 3, 0, 0, 0), 1);
    std::string html = File("one.html");
    ASSERT_EQ(one.SaveReport(0, html.c_str()), 1);
    EXPECT_NE(ReadFile(html).find("<tr class='er'><td>/only</td><td>---</td><td>3</td>"), std::string::npos);
    // A save that cannot reach its path (a folder stands there) leaves no file behind.
    std::string taken = File("taken");
    // The folder has content, so a plain rename or remove can't put a file in its place.
    fs::create_directories(taken + "/inside");
    // Counted after the folder is made and before the saves, so a temporary file left beside the
    // target would raise the number.
    auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    for (KLT_U32 format : {0u, 1u, 2u, 6u, 9u})
        EXPECT_EQ(files.SaveReport(format, taken.c_str()), 0) << format;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before);
    EXPECT_TRUE(fs::is_directory(taken + "/inside"));
}

// Nested directories with long names: each PDF row keeps what tells it from the rows beside it.
// Twenty names of 45 bytes: the start of the path and the whole last name. Thirty-two names of
// 255 bytes, too long for the cell on their own: the start and end of the last name.
TEST_F(TopListWriters, DeepPathsKeepTheirEndsInPdf)
{
    const struct
    {
        const char *top;
        int depth;
        std::function<std::string(int)> name;
        // The value npos asks for the whole name. In the second chain 12 bytes are enough: "A01"
        // and nine letters, where the number already tells the levels apart.
        size_t shown; // bytes of the name's start that its row shows
        const char *head; // the row shows the path's start
    } chains[] = {
        {"/srv/projects", 20, [](int i) { return "level-" + std::to_string(i) + "-of-a-rather-long-directory-name"; },
         std::string::npos, "/srv/projects/level-1-"},
        {"/srv/deep8k/A", 32,
         [](int i) { return "A" + std::string(i < 10 ? "0" : "") + std::to_string(i) + std::string(252, 'a'); }, 12,
         nullptr},
    };
    // Each level is added as its own entry with its full path. In the second chain the deepest
    // path has 13 + 32 * 256 = 8205 bytes.
    for (const auto &chain : chains) {
        KLT_SizeDirList deep(&config, nullptr, nullptr);
        std::string path = chain.top;
        std::vector<std::string> leaves;
        for (int i = 1; i <= chain.depth; ++i) {
            leaves.push_back(chain.name(i));
            path += "/" + leaves.back();
            // Both numbers fall by one per level, so sorting by size gives the rows in order of
            // depth and rows[i] belongs to leaves[i].
            ASSERT_EQ(deep.AddDir(path.c_str(), "owner", 40 - i, 1000000 - i, 0, 0), 1);
        }
        std::string pdf = File("deep.pdf");
        ASSERT_EQ(deep.SaveReport(6, pdf.c_str()), 1);
        EXPECT_EQ(PdfProblems(pdf), "");
        std::string text = Tool({"pdftotext", "-layout", pdf, "-"});
        std::istringstream lines(text);
        std::vector<std::string> rows;
        // A table row is known by its owner text, and what stands before it is the path cell. No
        // path may therefore contain "owner".
        for (std::string line; std::getline(lines, line);)
            if (line.find("owner") != std::string::npos)
                rows.push_back(line.substr(0, line.find("owner")));
        // Equal counts show that no row is lost, and they make the indexing of both vectors below
        // valid.
        ASSERT_EQ(rows.size(), leaves.size()) << text;
        for (size_t i = 0; i < rows.size(); ++i) {
            // Largest first: level 1 to the deepest in turn; the deeper ones are cut.
            EXPECT_NE(rows[i].find(leaves[i].substr(0, chain.shown)), std::string::npos) << rows[i];
            if (chain.head) {
                // The head must be the first thing in the row after the layout's spaces, not just
                // somewhere in it.
                EXPECT_EQ(rows[i].find(chain.head), rows[i].find_first_not_of(' ')) << rows[i];
            }
            for (size_t j = 0; j < i; ++j)
                EXPECT_NE(rows[i], rows[j]);
        }
        EXPECT_NE(rows.back().find("…"), std::string::npos) << rows.back();
    }
}

// Files below a path longer than a page of memory: the PDF row keeps the file's name, the end
// of the path, whatever the path's length, so that rows of files side by side differ.
TEST_F(TopListWriters, PathsOfAnyLengthKeepTheirFileNameInPdf)
{
    KLT_SizeReport deep{nullptr, nullptr, nullptr};
    KLT_SizeTreeWriter w(deep.GetSizeTree());
    KLT_SizeTree *dir = AddDir(w, deep.GetSizeTree(), "/deep");
    // Starts at 5, the length of "/deep", and counts a slash for each level. The first level, "L5"
    // and 200 letters, brings it to 5 + 1 + 202 = 208.
    size_t length = 5;
    while (length <= 6000) {
        std::string level = "L" + std::to_string(length) + std::string(200, 'a');
        dir = AddDir(w, dir, level.c_str());
        length += 1 + level.size();
    }
    // Both files share the whole long path, so only their names can tell the rows apart.
    AddFile(w, dir, "huge.bin", 3000);
    AddFile(w, dir, "other.bin", 2000);
    KLT_SizeFileList list(&config, nullptr, nullptr, nullptr);
    ASSERT_EQ(list.DoProcessReport(&deep, nullptr, 0, nullptr), 1);
    ASSERT_EQ(list.GetFileCount(), 2u);
    std::string pdf = File("deep-files.pdf");
    ASSERT_EQ(list.SaveReport(6, pdf.c_str()), 1);
    EXPECT_EQ(PdfProblems(pdf), "");
    std::string text = Tool({"pdftotext", "-layout", pdf, "-"});
    // The slash is part of the search, so the separator before the file name must survive the
    // shortening too.
    for (const char *name : {"/huge.bin", "/other.bin"})
        EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
}

TEST_F(TopListWriters, OutputsDoNotDependOnTheProcessLocale)
{
    // Fixes the library's clock, so that a time written into a document can't differ between the
    // two rounds of saves.
    KLT_SetAbsTimeOverride(133000000000000000ull);
    std::vector<std::string> before;
    // The formats run from 0 without a gap because the second loop uses the format as the index
    // into before.
    for (KLT_U32 format : {0u, 1u, 2u}) {
        std::string path = File("c." + std::to_string(format));
        ASSERT_EQ(files.SaveReport(format, path.c_str()), 1);
        before.push_back(ReadFile(path));
    }
    std::string locales = File("locales");
    fs::create_directories(locales);
    const char *name = "de_DE.UTF-8";
    // setlocale returns null if the locale isn't installed. It is then built in the test's own
    // directory, and LOCPATH tells the C library to look there.
    if (!std::setlocale(LC_ALL, name)) {
        ::setenv("LOCPATH", locales.c_str(), 1);
        std::string target = locales + "/" + name;
        pid_t pid = 0;
        const char *argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), nullptr};
        ASSERT_EQ(posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char **>(argv), environ), 0);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The result of localedef is judged by whether the locale can now be set, not by its exit
        // status.
        ASSERT_NE(std::setlocale(LC_ALL, name), nullptr) << "localedef (package locales) is needed";
    }
    for (KLT_U32 format : {0u, 1u, 2u}) {
        std::string path = File("de." + std::to_string(format));
        ASSERT_EQ(files.SaveReport(format, path.c_str()), 1);
        // German number rules use a decimal comma, so a number formatted by the process locale
        // would show up here, for example 1,5 in place of 1.5.
        EXPECT_EQ(ReadFile(path), before[format]) << format;
    }
    // Locale, environment and clock belong to the whole process, so they are put back for tests
    // that run later in it.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
    KLT_SetAbsTimeOverride(0);
}

} // namespace
