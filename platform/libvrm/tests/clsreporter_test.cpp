// The classification exporter: every format is read back (python3's parsers through
// export_check.py, openpyxl for Excel, pdftotext for PDF), the exported part and its limits,
// compression and failures.
#include "KLT_ClsModule.h"
#include "KLT_ClsReport.h"
#include "KLT_ClsReporter.h"
#include "KLT_OutputFormat.h"
#include "pdf_check.h"
#include "tool_runner.h"
#include "VRM_Config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kPython[] = "/usr/bin/python3";

// Group "All" holding the group "Media" (classes "Images": a.jpg 400, b.png 100; "Video":
// c.mp4 1000) and the classes "Texts" (d.txt 30, e.md 20) and "Empty".
struct ClsFixture
{
    // The order matters: InitResults() builds the result classes from the finished module, and the
    // files are then added by their index in GetResultClasses(). A group or class added after
    // InitResults() would have no place in this scheme.
    ClsFixture()
    {
        auto *all = new KLT_ClsClassGroup;
        all->SetGroupName("All");
        auto *media = new KLT_ClsClassGroup(all);
        media->SetGroupName("Media");
        for (const char *name : {"Images", "Video"}) {
            auto *c = new KLT_ClsClass;
            c->SetClassName(name);
            media->AddClass(c);
        }
        all->AddGroup(media);
        // "Empty" never gets a file. The expected lists below have no row for it, and the Excel
        // and PDF checks fail if its name turns up.
        for (const char *name : {"Texts", "Empty"}) {
            auto *c = new KLT_ClsClass;
            c->SetClassName(name);
            all->AddClass(c);
        }
        module.SetModuleName("Fixture Plugin");
        module.AddGroup(all);
        report.InitResults(&module);
        report.SetPluginName("Fixture Plugin");
        report.SetHostName("host1");
        // The sizes are all different, so sorting by size gives one order only. The name "b
        // <&>.png" carries the characters that HTML and XML have to escape.
        const struct
        {
            const char *cls, *file;
            KLT_U64 size;
        } files[] = {{"Images", "/data/a.jpg", 400}, {"Images", "/data/b <&>.png", 100}, {"Video", "/data/c.mp4", 1000},
                     {"Texts", "/data/d.txt", 30},   {"Texts", "/data/e.md", 20}};
        const auto &classes = report.GetResultClasses();
        // AddFile() takes a class index, so each file looks its class up by name. A name that
        // matches no class adds nothing and shows only later, as a wrong count in an export.
        for (const auto &f : files)
            for (KLT_U32 i = 0; i < classes.size(); ++i)
                if (std::strcmp(classes[i]->GetClassName(), f.cls) == 0)
                    report.AddFile(i, f.file, f.size);
        // Kept by hand in step with the table above: 5 files and 400 + 100 + 1000 + 30 + 20 = 1550
        // bytes. Change both when a file is added.
        report.SetTotalFiles(5);
        report.SetTotalSpace(1550);
    }
    // Finds a group of the results, not of the module. It looks only at "All" and the groups
    // directly under it, so a deeper group would not be found.
    KLT_ClsResultsGroup *Group(const char *name)
    {
        KLT_ClsResultsGroup *all = nullptr, *g = nullptr;
        report.GetResultsModule()->GetGroup("All", &all);
        if (std::strcmp(name, "All") == 0)
            return all;
        all->GetGroup(name, &g);
        return g;
    }
    // Members are destroyed in reverse order, so the module outlives the report that was
    // initialised from its address.
    KLT_ClsModule module;
    KLT_ClsReport report;
};

// One expected row. A "dir" row carries the totals of everything below it, so Media is 3 files and
// 1500 bytes. In a list of classes only path, files and space are used; level and type are filler
// there.
struct Item
{
    int level;
    const char *type;
    // The bare name for a group or class, the full path for a file.
    const char *path;
    int files;
    KLT_U64 space;
};

std::string Quote(const std::string &text)
{
    std::string out = "\"";
    KLT_AppendJsonString(out, text.c_str());
    return out + "\"";
}

// The checker's expectation: items, categories (null: not checked) and fields.
std::string Expectation(const std::vector<Item> &items, const std::vector<Item> &classes,
                        const std::vector<std::pair<std::string, std::string>> &fields)
{
    // The result looks like {"items": [[1, "dir", "All", 5, 1550], ...], "categories": [["Video",
    // 1, 1000], ...], "fields": {"Plugin": "Fixture Plugin"}}. Paths and field texts go through
    // Quote(); the type is written as it is, so it must stay a plain word.
    std::string out = "{\"items\": [";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", [" : "[") + std::to_string(items[i].level) + ", \"" + items[i].type + "\", " +
               Quote(items[i].path) + ", " + std::to_string(items[i].files) + ", " + std::to_string(items[i].space) +
               "]";
    out += "], \"categories\": [";
    for (size_t i = 0; i < classes.size(); ++i)
        out += (i ? ", [" : "[") + Quote(classes[i].path) + ", " + std::to_string(classes[i].files) + ", " +
               std::to_string(classes[i].space) + "]";
    out += "], \"fields\": {";
    for (size_t i = 0; i < fields.size(); ++i)
        out += (i ? ", " : "") + Quote(fields[i].first) + ": " + Quote(fields[i].second);
    return out + "}}";
}

// Runs an export to its end; the final status.
KLT_U32 RunExport(KLT_ClsReporter &r, KLT_ClsReport *report, KLT_U32 format, KLT_U32 mode, const std::string &path)
{
    // 1000 marks a start that was refused, as opposed to the status of an export that ran and
    // ended.
    if (!r.StartExport(report, format, mode, path.c_str()))
        return 1000;
    // The wait has a limit, so a hung export is reported instead of blocking the test. EXPECT is
    // needed here because GoogleTest's fatal assertions work only in functions that return void.
    EXPECT_NE(r.Wait(120000), KLT_WAIT_TIMEOUT) << "still running";
    return r.GetProcessStatus();
}

// Returns an empty string when the checker exits with 0, otherwise its output, or its exit code if
// it printed nothing. Callers compare with "", so a mismatch prints the checker's own words.
std::string Check(const TempDir &dir, const char *format, const std::string &document, const std::string &expected)
{
    std::string exp = dir.File("expected.json");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // checker opens the file.
    std::ofstream(exp, std::ios::binary) << expected;
    std::string out;
    int rc = RunTool({kPython, ORV_EXPORT_CHECKER, format, document, exp}, &out);
    return rc == 0 ? "" : out.empty() ? "checker exit " + std::to_string(rc) : out;
}

// Each row is followed by its children, and siblings run from large to small: Media (1500) before
// Texts (50), Video (1000) before Images (500), although the fixture adds Images first.
const std::vector<Item> kWholeTree = {
    {1, "dir", "All", 5, 1550},       {2, "dir", "Media", 3, 1500},      {3, "dir", "Video", 1, 1000},
    {4, "file", "/data/c.mp4", 1, 1000}, {3, "dir", "Images", 2, 500},   {4, "file", "/data/a.jpg", 1, 400},
    {4, "file", "/data/b <&>.png", 1, 100}, {2, "dir", "Texts", 2, 50}, {3, "file", "/data/d.txt", 1, 30},
    {3, "file", "/data/e.md", 1, 20}};
// The flat list of classes, also largest first: 1000, 500, 50.
const std::vector<Item> kWholeClasses = {{0, "", "Video", 1, 1000}, {0, "", "Images", 2, 500}, {0, "", "Texts", 2, 50}};

} // namespace

TEST(ClsReporter, EveryFormatReadsBackTheWholeReport)
{
    ClsFixture f;
    f.report.SetReportTitle("Classes <of> host1");
    f.report.SetExportGroup(f.Group("Media")); // mode 5 ignores it
    TempDir dir;
    // The group reads "All Groups" and the totals cover all 5 files even though Media is set as
    // the export group, which shows that mode 5 passes over it.
    std::string expected = Expectation(kWholeTree, kWholeClasses,
                                       {{"Plugin", "Fixture Plugin"}, {"Group", "All Groups"}, {"Total Files", "5"},
                                        {"Total Disk Space", "1550"}});
    // The name serves twice, as the checker's format argument and as the extension of the exported
    // file.
    const struct
    {
        KLT_U32 format;
        const char *name;
    } parsed[] = {{0, "html"}, {2, "csv"}, {5, "xml"}, {14, "json"}};
    for (const auto &p : parsed) {
        SCOPED_TRACE(p.name);
        KLT_ClsReporter r(nullptr, nullptr, nullptr);
        std::string path = dir.File((std::string("r.") + p.name).c_str());
        // A fatal check, since without a finished export there is no document to hand to the
        // checker. The trace above names the format that failed.
        ASSERT_EQ(RunExport(r, &f.report, p.format, 5, path), KLT_PROCESS_READY);
        EXPECT_EQ(Check(dir, p.name, path, expected), "");
    }

    // Text: the tree indented under its head.
    KLT_ClsReporter text(nullptr, nullptr, nullptr);
    ASSERT_EQ(RunExport(text, &f.report, 1, 5, dir.File("r.txt")), KLT_PROCESS_READY);
    std::ifstream in(dir.File("r.txt"));
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_NE(s.str().find("Classes <of> host1"), std::string::npos);
    // Two spaces for each level below the first: the file is on level 4 and gets (4 - 1) * 2 = 6,
    // Texts on level 2 gets 2. These are substring searches, so a deeper indent would match too.
    EXPECT_NE(s.str().find("      /data/c.mp4"), std::string::npos);
    EXPECT_NE(s.str().find("  Texts/"), std::string::npos);

    // Excel through openpyxl: the classes sheet and every file of the tree.
    KLT_ClsReporter excel(nullptr, nullptr, nullptr);
    ASSERT_EQ(RunExport(excel, &f.report, 9, 5, dir.File("r.xlsx")), KLT_PROCESS_READY);
    std::string out;
    // Gathers the non-empty cells of all sheets as strings and compares whole cells, so a name
    // inside a longer text does not count. The script prints only missing names; an "Empty" cell
    // shows by the exit code alone.
    ASSERT_EQ(RunTool({kPython, "-c",
                       "import sys, openpyxl\n"
                       "wb = openpyxl.load_workbook(sys.argv[1])\n"
                       "cells = [str(c.value) for ws in wb.worksheets for row in ws.iter_rows() for c in row "
                       "if c.value is not None]\n"
                       "need = ['Video', 'Images', 'Texts', '/data/c.mp4', '/data/b <&>.png', '/data/e.md', "
                       "'Fixture Plugin']\n"
                       "missing = [n for n in need if n not in cells]\n"
                       "print('missing', missing) if missing else None\n"
                       "sys.exit(1 if missing or 'Empty' in cells else 0)\n",
                       dir.File("r.xlsx")},
                      &out),
              0)
        << out;

    // PDF: clean for qpdf and pdftotext, and the names read back.
    KLT_ClsReporter pdf(nullptr, nullptr, nullptr);
    ASSERT_EQ(RunExport(pdf, &f.report, 6, 5, dir.File("r.pdf")), KLT_PROCESS_READY);
    EXPECT_EQ(PdfProblems(dir.File("r.pdf")), "");
    ASSERT_EQ(RunTool({ORV_PDFTOTEXT, "-layout", dir.File("r.pdf"), "-"}, &out), 0);
    for (const char *name : {"Classes <of> host1", "Media/", "/data/b <&>.png", "Fixture Plugin"})
        EXPECT_NE(out.find(name), std::string::npos) << name;
    // This searches the whole extracted text, so no fixed wording of the PDF may contain "Empty"
    // either.
    EXPECT_EQ(out.find("Empty"), std::string::npos);
}

TEST(ClsReporter, ExportGroupLevelsAndFilesPerClass)
{
    ClsFixture f;
    TempDir dir;
    // Any other mode starts at the export group.
    f.report.SetExportGroup(f.Group("Media"));
    {
        KLT_ClsReporter r(nullptr, nullptr, nullptr);
        ASSERT_EQ(RunExport(r, &f.report, 14, 0, dir.File("media.json")), KLT_PROCESS_READY);
        // Media itself gets no row; its classes move up to level 1, where the whole report has
        // them on level 3. The totals are those of the group, 1000 + 400 + 100 = 1500, not the
        // 1550 set on the report.
        EXPECT_EQ(Check(dir, "json", dir.File("media.json"),
                        Expectation({{1, "dir", "Video", 1, 1000},
                                     {2, "file", "/data/c.mp4", 1, 1000},
                                     {1, "dir", "Images", 2, 500},
                                     {2, "file", "/data/a.jpg", 1, 400},
                                     {2, "file", "/data/b <&>.png", 1, 100}},
                                    {{0, "", "Video", 1, 1000}, {0, "", "Images", 2, 500}},
                                    {{"Group", "All / Media"}, {"Total Files", "3"}, {"Total Disk Space", "1500"}})),
                  "");
    }
    // One file per class (the largest) and two levels of the whole report.
    f.report.SetExportGroup(nullptr);
    {
        KLT_ClsReporter r(nullptr, nullptr, nullptr);
        // Texts keeps d.txt (30) and loses e.md (20), but its own row still says 2 files and 50
        // bytes: the limit drops rows and leaves the totals alone.
        r.SetFilesPerClass(1);
        // "All" counts as level 1. The files of Video and Images are on level 4 and fall out,
        // while d.txt is on level 3 and stays.
        r.SetExportLevels(3);
        // With no export group set, mode 0 starts at "All" just as mode 5 does.
        ASSERT_EQ(RunExport(r, &f.report, 14, 0, dir.File("limited.json")), KLT_PROCESS_READY);
        EXPECT_EQ(Check(dir, "json", dir.File("limited.json"),
                        Expectation({{1, "dir", "All", 5, 1550},
                                     {2, "dir", "Media", 3, 1500},
                                     {3, "dir", "Video", 1, 1000},
                                     {3, "dir", "Images", 2, 500},
                                     {2, "dir", "Texts", 2, 50},
                                     {3, "file", "/data/d.txt", 1, 30}},
                                    kWholeClasses, {})),
                  "");
    }
}

TEST(ClsReporter, CompressedExportAndFailures)
{
    ClsFixture f;
    TempDir dir;
    KLT_ClsReporter r(nullptr, nullptr, nullptr);
    r.SetCompress(1);
    std::string zip = dir.File("Classes.html.zip");
    ASSERT_EQ(RunExport(r, &f.report, 0, 5, zip), KLT_PROCESS_READY);
    std::string out;
    // The archive must hold exactly one entry, named like the archive without ".zip" and without
    // any directory in front.
    ASSERT_EQ(RunTool({kPython, "-c",
                       "import sys, zipfile\n"
                       "z = zipfile.ZipFile(sys.argv[1])\n"
                       "print(z.namelist())\n"
                       "sys.exit(0 if z.namelist() == ['Classes.html'] and b'/data/c.mp4' in z.read('Classes.html') "
                       "else 1)\n",
                       zip},
                      &out),
              0)
        << out;
    // No uncompressed Classes.html may be left beside the archive. The exact listing works because
    // this test never calls Check(), which would leave expected.json here.
    EXPECT_EQ(dir.List(), std::vector<std::string>({"Classes.html.zip"}));

    // The report file and SQL formats are not classification formats; bad arguments.
    KLT_ClsReporter bad(nullptr, nullptr, nullptr);
    // Each of these four calls is refused by StartExport() itself, so no run has to be waited for.
    EXPECT_EQ(bad.StartExport(&f.report, 3, 5, dir.File("x.msr").c_str()), 0);
    EXPECT_EQ(bad.StartExport(&f.report, 4, 5, dir.File("x").c_str()), 0);
    EXPECT_EQ(bad.StartExport(nullptr, 0, 5, dir.File("x.html").c_str()), 0);
    EXPECT_EQ(bad.StartExport(&f.report, 0, 5, ""), 0);

    // A directory that does not exist: the export fails and leaves nothing.
    KLT_ClsReporter missing(nullptr, nullptr, nullptr);
    // The start is accepted here and the failure comes from the run, so it has to be read from the
    // final status rather than from StartExport().
    EXPECT_EQ(RunExport(missing, &f.report, 0, 5, dir.File("none/r.html")), KLT_PROCESS_FAILED);
    EXPECT_NE(missing.GetStatusCode(), 0u);
    // The same listing as before also covers the refused starts: none of x.msr, x or x.html was
    // created.
    EXPECT_EQ(dir.List(), std::vector<std::string>({"Classes.html.zip"}));

    EXPECT_STREQ(KLT_ClsReporter::GetCatModeDescription(116), "Directory");
    EXPECT_STREQ(KLT_ClsReporter::GetCatModeDescription(101), "Category");
    EXPECT_STREQ(KLT_ClsReporter::GetCatModeDescription(115), "Category");
}
