// Reports of real scans through the consumers that read their results, user and inputs: the
// report store and its index, the report views, the summary writers and the change report.
#include "KLT_Report.h"
#include "KLT_SizeChangeManager.h"
#include "KLT_SizeChangeReport.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeManager.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeReportView.h"
#include "KLT_System.h"
#include "KLT_TextTools.h"
#include "summary_fixture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

// Fixture for tests on real scans: each test starts with a fresh small tree and an initialised
// store, gets its reports through ScanAndStore and reads their index records through Record.
// Declaration order matters: identity comes first, so user and host are fixed before the other
// members are built, and store comes after env because it keeps pointers into it.
class ScannedReports : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tree = env.Path("tree");
        MakeSmallTree(tree);
        // A fatal failure in SetUp makes googletest skip the test body, so the tests may take the
        // store as initialised.
        ASSERT_EQ(store.Init(), 1);
    }

    // A real scan of the tree, stored; its engine stays for the caller to read.
    KLT_U32 ScanAndStore(const char *name, std::unique_ptr<KLT_SizeManager> *kept = nullptr)
    {
        KLT_SizeCommand profile(env.user.get());
        // The command's name comes back as the label of the stored record, which the index test
        // compares with "Nightly".
        profile.SetName(name);
        std::unique_ptr<KLT_SizeManager> engine = ScanWithEngine(env, profile, {tree});
        EXPECT_TRUE(engine);
        // ASSERT macros cannot be used in a function that returns a value, so the null engine is
        // caught by hand before it is dereferenced.
        if (!engine)
            return KLT_NO_ID;
        KLT_U32 id = KLT_NO_ID;
        EXPECT_EQ(store.AddReport(&profile, engine->GetSizeReport(), &id, nullptr), 1);
        // Without kept the engine is destroyed on return and only the stored report remains.
        if (kept)
            *kept = std::move(engine);
        return id;
    }

    // Gives the record inside the index of the given store, so the same id can be read from two
    // managers and compared. Edits through the pointer are meant for a later Save of that index.
    KLT_SizeReportInfo *Record(KLT_SizeReportManager &from, KLT_U32 id)
    {
        KLT_SizeReportInfo *info = nullptr;
        EXPECT_EQ(from.GetReportIndex()->GetReportInfo(0, id, &info), 1);
        return info;
    }

    FixedIdentity identity; // user "tester", host "testhost"
    ReportStoreEnv env;
    KLT_SizeReportManager store{&env.config, env.user.get(), &env.params};
    std::string tree;
};

TEST_F(ScannedReports, IndexKeepsUserAndInputsAndOlderReportsGetThemFromTheirFiles)
{
    // This report keeps its texts and serves as the control beside the stripped one.
    KLT_U32 scanned = ScanAndStore("Nightly");
    // A report stored before reports carried their input texts.
    std::unique_ptr<KLT_SizeManager> engine;
    KLT_U32 older = ScanAndStore("Older", &engine);
    {
        // The texts are emptied in the report file and in the index record, so the path expected
        // below cannot be a left-over in either place.
        KLT_SizeReport *report = engine->GetSizeReport();
        report->SetInputSignature("");
        report->SetInputDescription("");
        KLT_U32 error = 0;
        ASSERT_EQ(report->Save(Record(store, older)->GetFileName(), nullptr, nullptr, &error), 1);
        Record(store, older)->SetInputSignature("");
        Record(store, older)->SetInputDescription("");
        // The managers created below read the index file, not this store's memory, so the emptied
        // record has to be written out first.
        ASSERT_EQ(store.GetReportIndex()->Save(), 1);
    }
    KLT_SizeReportInfo *info = Record(store, scanned);
    EXPECT_STREQ(info->GetUserName(), "tester");
    EXPECT_EQ(info->GetInputSignature(), tree);
    EXPECT_EQ(info->GetInputDescription(), tree);
    EXPECT_STREQ(info->GetLabel(), "Nightly");

    // Read again from the index file: the older record is filled from its report file, once
    // (the index is written back).
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // Pass 0 has to put the filled texts into the index file. With the report file cut to 0
        // bytes, pass 1 can only find them there.
        if (pass == 1)
            fs::resize_file(Record(store, older)->GetFileName(), 0); // nothing to fill texts from
        // A new manager for each pass makes the records come from disk.
        KLT_SizeReportManager again(&env.config, env.user.get(), &env.params);
        ASSERT_EQ(again.Init(), 1);
        for (KLT_U32 id : {scanned, older}) {
            KLT_SizeReportInfo *r = Record(again, id);
            EXPECT_STREQ(r->GetUserName(), "tester");
            EXPECT_EQ(r->GetInputSignature(), tree);
            EXPECT_EQ(r->GetInputDescription(), tree);
        }
    }
}

TEST_F(ScannedReports, ViewsAnalyseScannedReportsAndReportsWithoutInputs)
{
    ScanAndStore("Nightly");
    ScanAndStore("Nightly");
    // A report that names no input at all stays an input of its own.
    KLT_SizeReport bare(&env.config, env.user.get(), &env.params);
    // The same host name as the scans use puts this report under their host, so one host with two
    // inputs is expected: the tree with two reports, and this one.
    bare.SetHostName("testhost");
    KLT_U32 id = KLT_NO_ID;
    ASSERT_EQ(store.AddReport(nullptr, &bare, &id, nullptr), 1);
    // Type 0 analyses hosts, 1 users and 2 history; each must build the same hosts and inputs on a
    // view of its own.
    for (KLT_U32 type : {0u, 1u, 2u}) {
        SCOPED_TRACE(type);
        KLT_SizeReportView *view = nullptr;
        ASSERT_EQ(store.AddReportView(KLT_REPORTS_MODE_FILES, 0, 0, 0, "", &view), 1);
        // Opened after the view is added, so that only messages of the analysis are counted.
        KLT_ReportCapture capture;
        EXPECT_EQ(view->AnalyzeReports(nullptr, type), 1);
        EXPECT_EQ(capture.Count(KLT_LOG_ERROR), 0u) << "the analysis logs no error";
        ASSERT_EQ(view->GetHosts()->Count(), 1u);
        KLT_SizeReportHost *host = view->GetHosts()->GetHead()->GetValue();
        ASSERT_EQ(host->GetInputList()->Count(), 2u);
        KLT_SizeReportInput *input = nullptr;
        // Inputs are listed under their signature, which for a scan of one directory is its path.
        ASSERT_EQ(host->GetInputList()->GetItem(tree.c_str(), &input), 1);
        EXPECT_EQ(input->GetReports()->Count(), 2u);
    }
}

TEST_F(ScannedReports, SummaryShowsTheResultsInEveryFormat)
{
    std::unique_ptr<KLT_SizeManager> engine;
    KLT_U32 id = ScanAndStore("Nightly", &engine);
    char files[260];
    // Makes sure the scan really found the three files of the tree before any document is judged.
    ASSERT_EQ(engine->GetStatusValue(1, files), 1);
    ASSERT_STREQ(files, "3");
    KLT_List<KLT_SizeReportInfo *> list;
    list.AddItemToTail(Record(store, id), id);
    const std::string out = env.Path("out");
    fs::create_directories(out);
    for (KLT_U32 format : {kHtml, kText, kCsv, kXml, kJson, kPdf, kExcel}) {
        SCOPED_TRACE(FormatName(format));
        SummaryRun run;
        run.format = format;
        run.path = out + "/summary." + FormatName(format);
        ASSERT_EQ(WriteSummary(env, store, &list, run), 1);
        std::vector<std::string> facts = CheckDocument(format, run.path);
        std::string text;
        for (const std::string &f : facts)
            text += f + "\n";
        // The fact lines of the document check carry the word FAILED where a check did not pass;
        // they are printed whole in that case.
        ASSERT_EQ(text.find("FAILED"), std::string::npos) << text;
        // The readers of PDF and workbooks give their text; the others are read as they are.
        if (format != kPdf && format != kExcel)
            text = ReadFile(run.path);
        // The row is taken by value because the XML case rewrites it in place: "Process Time"
        // becomes "<process-time>".
        for (std::string row : {"Processed Dirs", "Processed Files", "Process Time", "Excluded Space", "Errors"}) {
            if (format == kXml) { // fields are elements: "<processed-dirs>"
                for (char &c : row)
                    c = c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                row = "<" + row + ">";
            }
            EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
        }
    }
}

TEST_F(ScannedReports, ChangeReportNamesTheUserAndTheInputs)
{
    KLT_SizeCommand first(env.user.get()), second(env.user.get());
    std::unique_ptr<KLT_SizeManager> before = ScanWithEngine(env, first, {tree});
    // The temporary stream is closed at the end of the statement, so the 40 bytes are on disk
    // before the second scan starts.
    std::ofstream(tree + "/sub/four") << std::string(40, '4');
    std::unique_ptr<KLT_SizeManager> after = ScanWithEngine(env, second, {tree});
    ASSERT_TRUE(before && after);
    KLT_SizeChangeReport changes(&env.config, env.user.get(), &env.params);
    KLT_SizeChangeManager manager(&env.config, env.user.get(), &env.params, nullptr);
    KLT_U32 detail = 0;
    ASSERT_EQ(manager.DoCompare(before->GetSizeReport(), after->GetSizeReport(), &changes, nullptr, &detail), 1);
    char inputs[260];
    // The report shows a shortened path, so the expected text is made with the same helper and
    // length instead of comparing with the full path.
    KLT_BuildShortName(tree.c_str(), 28, inputs, sizeof inputs);
    // Collected by name, so the order of the result fields does not matter; a null value becomes
    // an empty string, since std::string cannot be assigned from null.
    std::map<std::string, std::string> results;
    for (KLT_Field *f = changes.GetResults()->GetHead(); f; f = f->GetNext())
        results[f->GetName()] = f->GetValue() ? f->GetValue() : "";
    EXPECT_EQ(results["User Name"], "tester");
    EXPECT_EQ(results["Input Dirs"], inputs);
    const std::string out = env.Path("changes");
    fs::create_directories(out);
    for (KLT_U32 format : {kHtml, kText, kCsv, kXml}) {
        SCOPED_TRACE(format);
        std::string path = out + "/changes." + FormatName(format);
        ASSERT_EQ(changes.SaveReport(format, path.c_str()), 1);
        std::string text = ReadFile(path);
        EXPECT_NE(text.find("tester"), std::string::npos) << text;
        EXPECT_NE(text.find(inputs), std::string::npos) << text;
    }
}

} // namespace
