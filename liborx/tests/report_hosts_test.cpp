// Hosts, inputs and users of a report view: grouping by input signature, their
// configuration-object forms, and the loading of the reports' owner lists.
#include "KLT_ConfigObj.h"
#include "KLT_Report.h"
#include "KLT_SizeReportHost.h"
#include "KLT_SizeReportInput.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeReportUser.h"
#include "KLT_SizeReportView.h"
#include "KLT_CatReport.h"
#include "KLT_SqlManager.h"
#include "KLT_UserList.h"
#include "pdf_check.h"
#include "tool_runner.h"
#include "report_store_fixture.h"
#include "sql_test_env.h"

#include <malloc.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// The driver manager reads its files once: the test data sources are set up before any
// connection of this program.
const bool kSqlEnvReady = (OrvSqlTestEnv::Get(), true);

// Builds a record on host "srv" that stays owned by the test. Hosts and inputs that are handed it
// hold only a pointer, so the caller has to keep the unique_ptr while they are in use.
std::unique_ptr<KLT_SizeReportInfo> Record(KLT_U32 id, const char *signature)
{
    auto info = std::make_unique<KLT_SizeReportInfo>();
    info->SetReportId(id);
    info->SetHostName("srv");
    info->SetInputSignature(signature);
    info->SetInputDescription(signature);
    info->SetReportTitle("title");
    return info;
}

// Lists the names in stored order, so a comparison with the result fixes the order of the fields
// as well as their presence.
std::vector<std::string> FieldNames(const KLT_ConfigObj &obj)
{
    std::vector<std::string> names;
    for (KLT_Field *f = obj.GetHead(); f; f = f->GetNext())
        names.emplace_back(f->GetName());
    return names;
}

// Works on a list of any value type because it reads only the ids. Comparing the result checks
// number, order and keys of the items together.
template <typename T>
std::vector<KLT_U32> ItemIds(const KLT_List<T> &list)
{
    std::vector<KLT_U32> ids;
    for (auto *it = list.GetHead(); it; it = it->next)
        ids.push_back(it->GetId());
    return ids;
}

// Adds owners with a space of 1000 bytes per file, so an owner given 0 files also has 0 bytes. The
// entry is created inside the report's own user list and only filled in here.
void AddUsers(KLT_SizeReport &report, std::initializer_list<std::pair<const char *, KLT_U32>> users)
{
    for (const auto &[name, files] : users) {
        KLT_UserInfo *info = nullptr;
        ASSERT_EQ(report.GetUserList()->AddUser(name, &info), 1);
        info->SetTotalFiles(files);
        // The ull suffix makes the product 64 bits wide, so large file counts cannot overflow 32
        // bits.
        info->SetTotalSpace(files * 1000ull);
    }
}

TEST(ReportHostTest, InputsGroupReportsByTheExactSignature)
{
    struct Case
    {
        const char *what;
        std::vector<const char *> signatures;
        std::vector<std::string> inputs;             // item names in order
        // Runs parallel to inputs: entry n holds the report ids expected under input n.
        std::vector<std::vector<KLT_U32>> reports;   // report ids per input
    };
    // In the second case reports 10 and 12 share "/srv" while 11 opens "/SRV", so a later report
    // must find its way back to an input that is not the newest.
    const Case cases[] = {
        {"same signature", {"/srv", "/srv", "/srv"}, {"/srv"}, {{10, 11, 12}}},
        {"case differs", {"/srv", "/SRV", "/srv"}, {"/srv", "/SRV"}, {{10, 12}, {11}}},
        {"three inputs", {"/a", "/b", "/c"}, {"/a", "/b", "/c"}, {{10}, {11}, {12}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KLT_SizeReportHost host("srv");
        // A new host shows its own name until a display name is set, and starts out selected.
        EXPECT_STREQ(host.GetDisplayName(), "srv");
        EXPECT_EQ(host.GetSelected(), 1);
        std::vector<std::unique_ptr<KLT_SizeReportInfo>> records;
        for (size_t i = 0; i < c.signatures.size(); ++i) {
            // Report ids start at 10, so they cannot be mistaken for input ids, which count from
            // 0.
            records.push_back(Record(KLT_U32(10 + i), c.signatures[i]));
            ASSERT_EQ(host.AnalyzeReport(records.back().get()), 1);
        }
        ASSERT_EQ(host.GetInputList()->Count(), c.inputs.size());
        KLT_U32 pos = 0;
        for (auto *it = host.GetInputList()->GetHead(); it; it = it->next, ++pos) {
            KLT_SizeReportInput *input = it->GetValue();
            // The list item is named by the signature and its id is the position of first
            // appearance; the input must hold the same two values itself.
            EXPECT_STREQ(it->GetName(), c.inputs[pos].c_str());
            EXPECT_EQ(it->GetId(), pos);
            EXPECT_EQ(input->GetInputId(), pos);
            EXPECT_STREQ(input->GetInputSignature(), c.inputs[pos].c_str());
            EXPECT_EQ(ItemIds(*input->GetReports()), c.reports[pos]);
        }
    }
}

TEST(ReportHostTest, LongTextsAreCutToTheFieldOnACharacterBoundary)
{
    // 258 letters plus two characters of two bytes make 262 bytes. A plain cut at 259 would keep
    // the first half of a character, so that byte has to go too and 258 remain.
    std::string name(258, 'h');
    name += "\xc3\xa9\xc3\xa9"; // two 2-byte characters across the 259-byte limit
    KLT_SizeReportHost host(name.c_str());
    EXPECT_EQ(std::string(host.GetHostName()), std::string(258, 'h'));
    // The user's name is cut by the same rule, and the display name is taken from the cut text.
    KLT_SizeReportUser user(name.c_str());
    EXPECT_EQ(std::string(user.GetDisplayName()), std::string(258, 'h'));
}

TEST(ReportHostTest, HostFormRoundTripsAndTheInputOwnsItsRecords)
{
    KLT_SizeReportHost host("srv");
    // The id, display name and selection are given values that differ from a new host's, so each
    // must really pass through the form.
    host.SetHostId(4);
    host.SetDisplayName("Server \xc3\xa9t\xc3\xa9");
    host.SetSelected(0);
    auto a = Record(3, "/srv");
    auto b = Record(8, "/home");
    auto c = Record(9, "/srv");
    // The first and third record share a signature: input 0 gets reports 3 and 9, input 1 gets
    // report 8.
    ASSERT_EQ(host.AnalyzeReport(a.get()), 1);
    ASSERT_EQ(host.AnalyzeReport(b.get()), 1);
    ASSERT_EQ(host.AnalyzeReport(c.get()), 1);
    // Allocated with new and never deleted here, because the input takes the list over when it is
    // added below.
    auto *users = new KLT_UserList();
    KLT_UserInfo *info = nullptr;
    ASSERT_EQ(users->AddUser("ana", &info), 1);
    info->SetTotalFiles(20);
    // The report id stands in the list object itself and also serves as the key under which the
    // input files it; both are 9.
    users->SetReportId(9);
    KLT_SizeReportInput *srv = host.GetInputList()->GetHead()->GetValue();
    ASSERT_EQ(srv->GetUsers()->AddItemToTail(users, KLT_U32(9)), 1);

    KLT_ConfigObj form("Host");
    ASSERT_EQ(host.Serialize(&form), 1);
    // The order of the fields is part of what is checked, not only their names.
    EXPECT_EQ(FieldNames(form), (std::vector<std::string>{"HostId", "HostName", "DisplayName", "Selected", "InputList"}));
    KLT_ConfigObj *list = nullptr;
    ASSERT_EQ(form.GetField("InputList", &list), 1);
    // Children are named by id: inputs by input id, and the reports below them by report id, which
    // gives "3" and "9" for the first input.
    EXPECT_EQ(FieldNames(*list), (std::vector<std::string>{"0", "1"}));
    // A nested object is an entry in its parent's field list, so the cast is valid only because
    // each entry of "InputList" is known to be an object.
    KLT_ConfigObj *input_form = static_cast<KLT_ConfigObj *>(list->GetHead());
    EXPECT_EQ(FieldNames(*input_form), (std::vector<std::string>{"InputId", "InputSignature", "InputDescription",
                                                                "ReportTitle", "Reports", "Users"}));
    KLT_ConfigObj *reports = nullptr;
    ASSERT_EQ(input_form->GetField("Reports", &reports), 1);
    EXPECT_EQ(FieldNames(*reports), (std::vector<std::string>{"3", "9"}));

    // Through the protocol's buffer form, then into a host twice: no record is duplicated
    // or leaked (the sanitizer tree checks the latter).
    std::string buffer;
    KLT_U32 error = 0;
    ASSERT_EQ(form.SaveToBuffer(buffer, nullptr, &error), 1);
    KLT_ConfigObj back("Host");
    KLT_ConfigError load_error;
    ASSERT_EQ(back.LoadFromBuffer(buffer.data(), buffer.size(), nullptr, &load_error), 1);
    // Starts with an empty name so that everything compared below must come from the form.
    KLT_SizeReportHost copy("");
    ASSERT_EQ(copy.Deserialize(&back), 1);
    // The second load has to replace what the first one built; appending would give four inputs
    // instead of two.
    ASSERT_EQ(copy.Deserialize(&back), 1);
    EXPECT_EQ(copy.GetHostId(), 4u);
    EXPECT_STREQ(copy.GetHostName(), "srv");
    EXPECT_STREQ(copy.GetDisplayName(), "Server \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(copy.GetSelected(), 0);
    ASSERT_EQ(ItemIds(*copy.GetInputList()), (std::vector<KLT_U32>{0, 1}));
    // Rebuilt inputs are filed by id without an item name, unlike those made by AnalyzeReport, so
    // they cannot be looked up by signature through the list.
    for (auto *it = copy.GetInputList()->GetHead(); it; it = it->next)
        EXPECT_EQ(it->GetName(), nullptr);
    KLT_SizeReportInput *first = copy.GetInputList()->GetHead()->GetValue();
    EXPECT_STREQ(first->GetInputSignature(), "/srv");
    EXPECT_EQ(ItemIds(*first->GetReports()), (std::vector<KLT_U32>{3, 9}));
    // The form carries the content of a record, so the copy has made one of its own instead of
    // pointing at the test's.
    EXPECT_NE(first->GetReports()->GetHead()->GetValue(), a.get());
    EXPECT_STREQ(first->GetReports()->GetHead()->GetValue()->GetInputSignature(), "/srv");
    ASSERT_EQ(ItemIds(*first->GetUsers()), (std::vector<KLT_U32>{9}));
    KLT_UserList *loaded = first->GetUsers()->GetHead()->GetValue();
    EXPECT_EQ(loaded->GetReportId(), 9u);
    // The owner list hangs below the input in the form, so its entries must survive two levels of
    // nesting.
    ASSERT_EQ(loaded->GetUserInfo("ana", &info), 1);
    EXPECT_EQ(info->GetTotalFiles(), 20u);
}

TEST(ReportHostTest, UserListsNamedByANonNumberAreRefused)
{
    KLT_ConfigObj form("Input");
    KLT_ConfigObj *users = form.AddConfigObj("Users");
    KLT_UserList list;
    // The list itself is well formed; only its name "x7" is wrong. The name has to be the report
    // id, so the input cannot tell which report the list belongs to.
    ASSERT_EQ(list.Serialize(users->AddConfigObj("x7")), 1);
    KLT_SizeReportInput input("", "", "");
    KLT_ReportCapture capture;
    EXPECT_EQ(input.Deserialize(&form), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportInput::DeserializeUsers: Cannot deserialize user list object"),
              1u);
    // The refused list must not be left behind half loaded.
    EXPECT_EQ(input.GetUsers()->Count(), 0u);
}

TEST(ReportUserTest, FormHoldsAllEightFieldsAndRoundTrips)
{
    // A user with no figures still writes each of the eight fields; zeros are not left out of the
    // form.
    KLT_SizeReportUser zero("ana");
    KLT_ConfigObj empty("User");
    ASSERT_EQ(zero.Serialize(&empty), 1);
    EXPECT_EQ(FieldNames(empty), (std::vector<std::string>{"UserId", "UserName", "DisplayName", "Selected",
                                                          "TotalFiles", "TotalSpace", "SelectedFiles",
                                                          "SelectedSpace"}));
    KLT_SizeReportUser user("bo");
    user.SetUserId(7);
    user.SetDisplayName("Bo \xc3\x98");
    user.SetSelected(0);
    user.SetTotalFiles(20);
    user.SetTotalSpace(3145728);
    user.SetSelectedFiles(4);
    // 5000000000 does not fit into 32 bits (the largest value is 4294967295), so the space must
    // stay 64 bits wide on the way through.
    user.SetSelectedSpace(5000000000ull);
    KLT_ConfigObj form("User");
    ASSERT_EQ(user.Serialize(&form), 1);
    KLT_SizeReportUser back("");
    ASSERT_EQ(back.Deserialize(&form), 1);
    EXPECT_EQ(back.GetUserId(), 7u);
    EXPECT_STREQ(back.GetUserName(), "bo");
    EXPECT_STREQ(back.GetDisplayName(), "Bo \xc3\x98");
    EXPECT_EQ(back.GetSelected(), 0);
    EXPECT_EQ(back.GetTotalFiles(), 20u);
    EXPECT_EQ(back.GetTotalSpace(), 3145728u);
    EXPECT_EQ(back.GetSelectedFiles(), 4u);
    EXPECT_EQ(back.GetSelectedSpace(), 5000000000ull);
    // A missing field keeps the member.
    KLT_ConfigObj partial("User");
    // Loading a form with one field changes that field from 20 to 1 and leaves the rest as loaded
    // before, so Deserialize does not reset the object first.
    partial.AddField("TotalFiles", KLT_U32(1), 0);
    ASSERT_EQ(back.Deserialize(&partial), 1);
    EXPECT_EQ(back.GetTotalFiles(), 1u);
    EXPECT_STREQ(back.GetUserName(), "bo");
}

// Fixture with a report store that is built but not initialised: tests that use stored files call
// Init themselves, while those for SQL stores and refused modes do without. env is declared before
// store because the store keeps pointers into it.
class ReportInputUsersTest : public ::testing::Test
{
protected:
    // Stores a report of the file store, with the given owners.
    KLT_U32 Store(const char *signature, std::initializer_list<std::pair<const char *, KLT_U32>> users)
    {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        FillSmallReport(report, {.signature = signature}, 1, 3);
        AddUsers(report, users);
        // Stays KLT_NO_ID if storing fails, so a failed call does not return a chance number.
        KLT_U32 id = KLT_NO_ID;
        EXPECT_EQ(store.AddReportEx(KLT_REPORTS_MODE_FILES, &report, &id), 1);
        return id;
    }
    // Fetches the store's record for an id. Tests hand it to an input, whose LoadUsers finds the
    // report through it.
    KLT_SizeReportInfo *Info(KLT_U32 id)
    {
        KLT_SizeReportInfo *info = nullptr;
        EXPECT_EQ(store.GetReportInfo(KLT_REPORTS_MODE_FILES, id, &info), 1);
        return info;
    }

    ReportStoreEnv env;
    KLT_SizeReportManager store{&env.config, env.user.get(), &env.params};
};

TEST_F(ReportInputUsersTest, FileStoreSkipsReportsWithoutOwnersAndFindsImportedOnes)
{
    ASSERT_EQ(store.Init(), 1);
    // Three kinds of report go under one input: one with two owners, one with none, and one that
    // reaches the store by import.
    KLT_U32 first = Store("/srv", {{"ana", 5}, {"bo", 2}});
    KLT_U32 none = Store("/srv", {});
    KLT_SizeReport source(&env.config, env.user.get(), &env.params);
    FillSmallReport(source, {.signature = "/srv"}, 1, 20);
    AddUsers(source, {{"ana", 20}});
    // The file is written into the store's own reports directory before the import, so the import
    // finds it already in place.
    std::string inside = env.ReportsFile("upload_1.msr");
    KLT_U32 error = 0;
    ASSERT_EQ(source.Save(inside.c_str(), nullptr, nullptr, &error), 1);
    KLT_U32 imported = KLT_NO_ID;
    ASSERT_EQ(store.ImportReport(0, inside.c_str(), &error, &imported), 1);

    KLT_SizeReportInput input("/srv", "/srv", "title");
    // Added in this order, which the loaded user lists must keep.
    for (KLT_U32 id : {first, none, imported})
        ASSERT_EQ(input.AddReport(Info(id)), 1);
    // Files mode works without an SQL manager. A report without owners adds no list at all, so
    // only two of the three ids appear.
    ASSERT_EQ(input.LoadUsers(&store, nullptr, KLT_REPORTS_MODE_FILES), 1);
    ASSERT_EQ(ItemIds(*input.GetUsers()), (std::vector<KLT_U32>{first, imported}));
    KLT_UserList *last = input.GetUsers()->GetTail()->GetValue();
    // The list is tied to the id the store gave at import.
    EXPECT_EQ(last->GetReportId(), imported);
    KLT_UserInfo *info = nullptr;
    ASSERT_EQ(last->GetUserInfo("ana", &info), 1);
    EXPECT_EQ(info->GetTotalFiles(), 20u);
    EXPECT_EQ(input.GetUsers()->GetHead()->GetValue()->Count(), 2u);

    // Loading again replaces the lists; a report whose file is gone stops the load.
    KLT_SizeReportInfo missing;
    // A bare record with an id but no file name. It is added last, so the two reports with owners
    // come before the one that cannot be read.
    missing.SetReportId(999);
    ASSERT_EQ(input.AddReport(&missing), 1);
    KLT_ReportCapture capture;
    EXPECT_EQ(input.LoadUsers(&store, nullptr, KLT_REPORTS_MODE_FILES), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportInput::LoadUsers: cannot load report file - "), 1u);
    // Each id appears once: had the second load appended to the first, both would be listed twice.
    EXPECT_EQ(ItemIds(*input.GetUsers()), (std::vector<KLT_U32>{first, imported}));
}

TEST_F(ReportInputUsersTest, BadModesAndAMissingStoreAreRefused)
{
    KLT_SizeReportInput input("/srv", "", "");
    KLT_SizeReportInfo record;
    record.SetReportId(1);
    // One record is enough to give LoadUsers something to load, and its id 1 appears in the SQL
    // message below.
    ASSERT_EQ(input.AddReport(&record), 1);
    // One capture spans the three calls; the counts stay separate because each asks for its own
    // message text.
    KLT_ReportCapture capture;
    EXPECT_EQ(input.LoadUsers(&store, nullptr, 2), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportInput::LoadUsers: invalid reports mode - 2"), 1u);
    // The store is required in files mode, just as the SQL manager is in SQL mode; which pointer
    // may be null depends on the mode.
    EXPECT_EQ(input.LoadUsers(nullptr, nullptr, KLT_REPORTS_MODE_FILES), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportInput::LoadUsers: report store object is invalid"), 1u);
    // Without an SQL manager the failure is reported for the single report, by its id, and the
    // load returns 0.
    EXPECT_EQ(input.LoadUsers(&store, nullptr, KLT_REPORTS_MODE_SQL), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "Cannot load user list for SQL report - 1"), 1u);
}

// Stores reports until one has the id 5 and reads the owner tables back through an input.
void CheckSqlUsersTables(ReportStoreEnv &env, KLT_SqlManager &db)
{
    // Reports until one has the id 5; only that one and the one before it have owners.
    std::vector<KLT_U32> ids;
    // The database gives out the ids, so the loop runs until 5 is reached and stops after 8 tries
    // at the latest. The test for an empty list has to come first, because back() needs an
    // element.
    for (int i = 0; i < 8 && (ids.empty() || ids.back() < 5); ++i) {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        // With i below 8 one digit completes the hour, so the reports are stamped "00:00:00",
        // "01:00:00" and so on.
        std::string time = "0" + std::to_string(i) + ":00:00";
        FillSmallReport(report, {.time = time.c_str(), .signature = "/srv"}, 1, 3);
        // The first report gets no owners and each later one gets two. The second name contains a
        // quote and a backslash, which must reach the table and come back unchanged.
        if (ids.size() >= 1)
            AddUsers(report, {{"ana", KLT_U32(10 + i)}, {"O'Brien\\", 1}});
        KLT_U32 id = KLT_NO_ID, code = 0;
        ASSERT_EQ(db.StoreSizeReport(&report, &id, &code), 1) << code;
        ids.push_back(id);
    }
    // The final read below looks at the tables of report 5, so the run must end on exactly that
    // id.
    ASSERT_EQ(ids.back(), 5u);

    KLT_SizeReportInput input("/srv", "", "");
    // Sized once at the start: the input stores pointers to the elements, and a growing vector
    // would move them.
    std::vector<KLT_SizeReportInfo> records(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        records[i].SetReportId(ids[i]);
        ASSERT_EQ(input.AddReport(&records[i]), 1);
    }
    // SQL mode reads from the database alone, so no report store is passed.
    ASSERT_EQ(input.LoadUsers(nullptr, &db, KLT_REPORTS_MODE_SQL), 1);
    // All ids but the first, as that report has no owners and must be skipped.
    std::vector<KLT_U32> expected(ids.begin() + 1, ids.end());
    ASSERT_EQ(ItemIds(*input.GetUsers()), expected);
    KLT_UserList *five = input.GetUsers()->GetTail()->GetValue();
    EXPECT_EQ(five->GetReportId(), 5u);
    KLT_UserInfo *info = nullptr;
    ASSERT_EQ(five->GetUserInfo("O'Brien\\", &info), 1);
    EXPECT_EQ(info->GetTotalFiles(), 1u);
    ASSERT_EQ(five->GetUserInfo("ana", &info), 1);
    // The last report was stored in round ids.size() - 1, and "ana" got 10 plus the round. With
    // ids 1 to 5 that is 10 + 4 = 14.
    EXPECT_EQ(info->GetTotalFiles(), KLT_U32(10 + ids.size() - 1));
}

TEST_F(ReportInputUsersTest, SqlStoreReadsTheUsersTableOfEachReport)
{
    env.user->SetEnableOdbc(1); // no data source named: the embedded database
    KLT_SqlManager db(&env.config, env.user.get(), &env.params);
    // Zeroed, so that it can be printed as text even when Connect writes nothing into it.
    char text[4096] = {};
    ASSERT_EQ(db.Connect("", "", "", text, sizeof text), 1) << text;
    CheckSqlUsersTables(env, db);
}

TEST_F(ReportInputUsersTest, ServerStoresReadTheUsersTableOfEachReport)
{
    // Both server kinds go through the same check as the embedded database, each with its own
    // connection.
    for (OrvSqlTestEnv::Kind kind : {OrvSqlTestEnv::MariaDB, OrvSqlTestEnv::PostgreSQL}) {
        SCOPED_TRACE(OrvSqlTestEnv::KindName(kind));
        // Only this kind is passed over; GTEST_SKIP would end the whole test and leave out
        // PostgreSQL too.
        if (kind == OrvSqlTestEnv::MariaDB && access("/usr/sbin/mariadbd", X_OK) != 0)
            continue; // MariaDB server not installed (scripts/setup.sh installs it)
        std::string source, user, password;
        // Prepare returns the reason for a failure as text; an empty string means the data source
        // is ready and the three outputs are filled.
        std::string why = OrvSqlTestEnv::Get().Prepare(kind, &source, &user, &password);
        ASSERT_TRUE(why.empty()) << why;
        KLT_SqlManager db(&env.config, env.user.get(), &env.params);
        char text[4096] = {};
        ASSERT_EQ(db.Connect(source.c_str(), user.c_str(), password.c_str(), text, sizeof text), 1) << text;
        // Reports left from an earlier run could make the next id larger than 5, and the check
        // would then stop after one report on the wrong id.
        ASSERT_EQ(OrvSqlTestEnv::DropAllTables(&db), 1);
        CheckSqlUsersTables(env, db);
    }
}

// A view's record: host, signature, label and totals.
void AddRecord(KLT_SizeReportView &view, KLT_U32 id, const char *host, const char *signature, const char *label,
               KLT_U32 files, KLT_U64 bytes)
{
    // As with the inputs' user lists, the object is left to the list it is added to, and the test
    // does not delete it.
    auto *info = new KLT_SizeReportInfo();
    info->SetReportId(id);
    info->SetHostName(host);
    info->SetInputSignature(signature);
    info->SetLabel(label);
    info->SetTotalFiles(files);
    info->SetTotalSpace(bytes);
    ASSERT_EQ(view.GetReports()->AddItemToTail(info, id), 1);
}

// Pairs names with values in list order, so entries with the value 0 are compared as well and
// cannot go missing unnoticed.
std::vector<std::pair<std::string, KLT_U64>> Entries(const KLT_List<KLT_U64> &list)
{
    std::vector<std::pair<std::string, KLT_U64>> out;
    for (auto *it = list.GetHead(); it; it = it->next)
        out.emplace_back(it->GetName(), it->GetValue());
    return out;
}

TEST(ReportViewTest, HostsAnalysisGroupsAndCountsTheLastReportOfEachInput)
{
    KLT_SizeReportView view(nullptr, KLT_REPORTS_MODE_FILES);
    // A view built directly has no id; ids are given when a store creates the view.
    EXPECT_EQ(view.GetViewId(), KLT_NO_ID);
    // Three reports of one input with the labels a, b, a, then one whose host and path differ only
    // in case and whose totals are 0.
    AddRecord(view, 1, "srv", "/data", "a", 10, 1000);
    AddRecord(view, 2, "srv", "/data", "b", 15, 1500);
    AddRecord(view, 3, "srv", "/data", "a", 20, 2000);
    AddRecord(view, 4, "SRV", "/Data", "a", 0, 0);
    ASSERT_EQ(view.AnalyzeReports(nullptr, 0), 1);

    ASSERT_EQ(view.GetHosts()->Count(), 2u);
    EXPECT_STREQ(view.GetHosts()->GetItemNameById(0), "srv");
    EXPECT_STREQ(view.GetHosts()->GetItemNameById(1), "SRV");
    tagKLT_SIZE_INPUT_INFO *input = nullptr;
    ASSERT_EQ(view.GetInputs()->GetItem("/data", &input), 1);
    // Counts the reports that name this input: 1, 2 and 3, but not 4, whose path is "/Data".
    EXPECT_EQ(input->Reports, 3u);
    EXPECT_EQ(view.GetInputs()->Count(), 2u);
    tagKLT_SIZE_LABEL_INFO *a = nullptr, *b = nullptr;
    ASSERT_EQ(view.GetLabels()->GetItem("a", &a), 1);
    ASSERT_EQ(view.GetLabels()->GetItem("b", &b), 1);
    // Label "a" is counted across hosts: reports 1, 3 and 4.
    EXPECT_EQ(a->Reports, 3u);
    EXPECT_EQ(b->Reports, 1u);
    EXPECT_EQ(view.GetSelectedLabelCount(), 2u);

    // The last report of /data (20 files) counts; SRV sums to 0: an entry, no category.
    KLT_CatList cats;
    ASSERT_EQ(view.BuildHostList(&cats), 1);
    ASSERT_EQ(cats.Count(), 1u);
    EXPECT_STREQ(cats.GetHead()->GetValue()->name, "srv");
    // The figure is that of report 3, the newest of the input, and not the sum 10 + 15 + 20 = 45.
    EXPECT_EQ(cats.GetHead()->GetValue()->files, 20u);
    EXPECT_EQ(view.IsHostsReportValid(), 0);
    KLT_List<KLT_U64> values;
    KLT_U64 total = 0;
    // Kind 2 asks for file counts. Unlike the category list, the chart data keeps a host whose
    // value is 0.
    ASSERT_EQ(view.BuildChartDataHosts(2, &values, &total), 1);
    EXPECT_EQ(Entries(values), (std::vector<std::pair<std::string, KLT_U64>>{{"srv", 20}, {"SRV", 0}}));
    EXPECT_EQ(total, 20u);

    // An unselected label leaves the host without a counted report.
    a->Selected = 0;
    ASSERT_EQ(view.BuildChartDataHosts(0, &values, &total), 1);
    EXPECT_EQ(total, 0u);
    KLT_List<double> percents;
    // Kind 1 asks for percentages. The total is 0 here, and each share must come out as 0 instead
    // of the result of a division by zero.
    ASSERT_EQ(view.BuildChartData(0, 1, &percents), 1);
    ASSERT_EQ(percents.Count(), 2u);
    EXPECT_EQ(percents.GetHead()->GetValue(), 0.0);
    EXPECT_STREQ(percents.GetHead()->GetName(), "0.00% of Disk Space - srv");

    KLT_ReportCapture capture;
    // Types 0 to 2 are the known analyses, so 3 is the first value to be refused.
    EXPECT_EQ(view.AnalyzeReports(nullptr, 3), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportView::AnalyzeReports: Invalid reports analysis type - 3"), 1u);
    // Type 2, the history analysis, is valid for AnalyzeReports but not here; its data comes from
    // BuildChartDataHistory.
    EXPECT_EQ(view.BuildChartData(2, 0, &percents), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportView::BuildChartData: unsupported analysis type - 2"), 1u);
    // A view without a store cannot load report files for the owners.
    EXPECT_EQ(view.AnalyzeUsers(nullptr), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportView::AnalyzeUsers: view has no report store"), 1u);
}

TEST(ReportViewTest, ChartLabels)
{
    struct Case
    {
        KLT_U32 kind;
        KLT_U64 value;
        double percent;
        const char *name;
        const char *label;
    };
    // The kind decides which number is used: 0 shows the value in megabytes (3145728 / 1048576 =
    // 3.00), 1 and 3 show the percentage and ignore the value, 2 shows a file count with singular
    // form and thousands separators. With kind 9 the label is the name alone.
    const Case cases[] = {
        {0, 3145728, 0, "srv", "3.00 MB - srv"},
        {1, 0, 12.5, "srv", "12.50% of Disk Space - srv"},
        {2, 1, 0, "srv", "1 File - srv"},
        {2, 0, 0, "srv", "0 Files - srv"},
        {2, 2000, 0, "srv", "2,000 Files - srv"},
        {3, 0, 50, "srv", "50.00% of Files - srv"},
        {9, 0, 0, "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    for (const Case &c : cases) {
        char label[260];
        ASSERT_EQ(KLT_SizeReportView::BuildChartLabel(c.name, c.kind, c.value, c.percent, label, sizeof label), 1);
        EXPECT_STREQ(label, c.label) << c.kind;
    }
    char label[260];
    // 60 characters would easily fit the 260-byte buffer, so the shortening comes from the label's
    // own limit and not from the buffer size.
    std::string longname(60, 'x');
    KLT_SizeReportView::BuildChartLabel(longname.c_str(), 9, 0, 0, label, sizeof label);
    EXPECT_LT(std::string(label).size(), 60u);
}

// What a view holds once its hosts are analysed stays within its memory bound, also when each
// record has a host, an input and a label of its own, each named with the longest text.
TEST_F(ReportInputUsersTest, AnalysedViewStaysWithinItsMemoryBound)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep no counts of the C library's";
#endif
    ASSERT_EQ(store.Init(), 1);
    constexpr KLT_U32 kRecords = 200;
    for (KLT_U32 i = 0; i < kRecords; ++i) {
        // The number stands at the end and the front is filled up to 259 characters: for 7 that is
        // 258 times "n" and then "7". All names are therefore different and of full length.
        const std::string n = std::to_string(i), name = std::string(259 - n.size(), 'n') + n;
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        FillSmallReport(report,
                        {.host = name.c_str(), .label = name.c_str(), .signature = name.c_str(),
                         .description = name.c_str()},
                        1 + i, 3);
        KLT_U32 id = KLT_NO_ID;
        ASSERT_EQ(store.AddReportEx(KLT_REPORTS_MODE_FILES, &report, &id), 1);
    }
    // uordblks is the number of bytes currently allocated through malloc. It is read after the
    // reports are stored, so their share in the store is not charged to the view.
    const size_t before = mallinfo2().uordblks;
    KLT_SizeReportView *view = nullptr;
    ASSERT_EQ(store.AddReportView(KLT_REPORTS_MODE_FILES, 0, 0, 0, "", &view), 1);
    ASSERT_EQ(view->AnalyzeReports(nullptr, 0), 1);
    // Confirms the costly case: if names had been cut or merged, fewer hosts would be held and the
    // comparison would mean little.
    ASSERT_EQ(view->GetHosts()->Count(), kRecords);
    const size_t held = mallinfo2().uordblks - before;
    const KLT_U64 bound = KLT_SizeReportView::GetMemoryBound(kRecords);
    EXPECT_LE(held, bound);
    // The lower limit keeps the bound useful: an estimate far above the real use would pass the
    // first check but not this one.
    EXPECT_GE(held, bound * 3 / 4) << "the bound is near what a view holds";
}

TEST_F(ReportInputUsersTest, StoreViewsAndTheUsersAnalysis)
{
    ASSERT_EQ(store.Init(), 1);
    // Input "/srv" has two owner lists and "/home" one. "ana" is in both lists of "/srv", "bo" in
    // its first and in "/home", "cy" only in the second, and "zero" owns nothing.
    KLT_U32 r1 = Store("/srv", {{"ana", 5}, {"bo", 2}});
    KLT_U32 r2 = Store("/srv", {{"ana", 7}, {"cy", 1}});
    Store("/home", {{"bo", 3}, {"zero", 0}});

    KLT_SizeReportView *v0 = nullptr, *v1 = nullptr, *found = nullptr;
    ASSERT_EQ(store.AddReportView(KLT_REPORTS_MODE_FILES, 0, 0, 0, "", &v0), 1);
    ASSERT_EQ(store.AddReportView(KLT_REPORTS_MODE_FILES, 0, 0, 0, "", &v1), 1);
    // The store numbers its views from 0, and two views over the same reports are separate
    // objects.
    EXPECT_EQ(v0->GetViewId(), 0u);
    EXPECT_EQ(v1->GetViewId(), 1u);
    EXPECT_EQ(v0->GetReports()->Count(), 3u);
    ASSERT_EQ(store.GetReportView(1, &found), 1);
    EXPECT_EQ(found, v1);
    KLT_ReportCapture capture;
    EXPECT_EQ(store.DeleteReportView(7), 0);
    EXPECT_EQ(capture.Count(KLT_LOG_ERROR, "KLT_SizeReportManager::DeleteReportView: invalid view ID - 7"), 1u);
    ASSERT_EQ(store.DeleteReportView(1), 1);
    EXPECT_EQ(store.GetReportView(1, &found), 0);
    KLT_SizeReportView *v2 = nullptr;
    ASSERT_EQ(store.AddReportView(KLT_REPORTS_MODE_FILES, 0, 0, 0, "", &v2), 1);
    EXPECT_EQ(v2->GetViewId(), 2u); // never reused

    // Type 1 is the users analysis; it loads the owner lists from the report files, so the view
    // needs its store here.
    ASSERT_EQ(v0->AnalyzeReports(nullptr, 1), 1);
    std::vector<std::string> names;
    for (auto *it = v0->GetUsers()->GetHead(); it; it = it->next)
        names.emplace_back(it->GetName());
    // Sorted because only the set of owners matters here, not their order in the view.
    std::sort(names.begin(), names.end());
    // "cy" is missing too: totals are taken from each input's first list, and the first list of
    // "/srv" does not name that owner.
    EXPECT_EQ(names, (std::vector<std::string>{"ana", "bo"})); // owners with no files are left out
    KLT_SizeReportUser *ana = nullptr, *bo = nullptr;
    ASSERT_EQ(v0->GetUsers()->GetItem("ana", &ana), 1);
    ASSERT_EQ(v0->GetUsers()->GetItem("bo", &bo), 1);
    // Totals from each input's first list, selected figures from its last one.
    EXPECT_EQ(ana->GetTotalFiles(), 5u);
    // 2 files from the first list of "/srv" plus 3 from "/home".
    EXPECT_EQ(bo->GetTotalFiles(), 5u);
    KLT_CatList cats;
    // This call works out the selected figures, so it has to come before they are read. "ana" gets
    // 7 from the second "/srv" list; "bo" is not in that list and keeps only the 3 from "/home".
    ASSERT_EQ(v0->BuildUserList(&cats), 1);
    EXPECT_EQ(ana->GetSelectedFiles(), 7u);
    EXPECT_EQ(bo->GetSelectedFiles(), 3u);
    EXPECT_EQ(cats.Count(), 2u);
    EXPECT_EQ(v0->IsUsersReportValid(), 1);
    // The stored reports hold no bytes: the hosts document has no table, the users one has.
    ana->SetDisplayName("\xc3\x81na");
    for (bool users : {false, true}) {
        std::string pdf = env.Path(users ? "users.pdf" : "hosts.pdf");
        ASSERT_EQ(users ? v0->SaveUsersReport(&env.config, pdf.c_str()) : v0->SaveHostsReport(&env.config, pdf.c_str()),
                  1);
        EXPECT_EQ(PdfProblems(pdf), "");
        std::string text;
        ASSERT_EQ(RunTool({ORV_PDFTOTEXT, "-layout", pdf, "-"}, &text), 0);
        EXPECT_NE(text.find(users ? "Users Analysis Report" : "Hosts Analysis Report"), std::string::npos);
        // The comparison with the flag checks both directions: the text must be present in the
        // users document and absent from the hosts document.
        EXPECT_EQ(text.find("User Name") != std::string::npos, users) << text;
        EXPECT_EQ(text.find("\xc3\x81na") != std::string::npos, users) << text;
    }

    // The whole view through the protocol's buffer form and back, twice over one view.
    bo->SetSelected(0);
    KLT_ConfigObj form("View");
    ASSERT_EQ(v0->Serialize(&form), 1);
    EXPECT_EQ(FieldNames(form), (std::vector<std::string>{"ViewId", "ReportsMode", "Reports", "Hosts", "Users",
                                                          "Inputs", "Labels", "Charts"}));
    std::string buffer;
    KLT_U32 error = 0;
    ASSERT_EQ(form.SaveToBuffer(buffer, nullptr, &error), 1);
    KLT_ConfigObj back("View");
    KLT_ConfigError load_error;
    ASSERT_EQ(back.LoadFromBuffer(buffer.data(), buffer.size(), nullptr, &load_error), 1);
    // Built with no store and another mode; the id and the mode must both be taken from the form.
    KLT_SizeReportView copy(nullptr, 9);
    ASSERT_EQ(copy.Deserialize(&back), 1);
    // Loading again over a filled view must replace its lists; the id comparisons below would show
    // doubled entries.
    ASSERT_EQ(copy.Deserialize(&back), 1);
    EXPECT_EQ(copy.GetViewId(), 0u);
    EXPECT_EQ(copy.GetReportsMode(), KLT_REPORTS_MODE_FILES);
    EXPECT_EQ(ItemIds(*copy.GetReports()), ItemIds(*v0->GetReports()));
    EXPECT_EQ(ItemIds(*copy.GetUsers()), ItemIds(*v0->GetUsers()));
    KLT_SizeReportUser *bo2 = nullptr;
    // Users can still be found by name after the load.
    ASSERT_EQ(copy.GetUsers()->GetItem("bo", &bo2), 1);
    EXPECT_EQ(bo2->GetSelected(), 0);
    EXPECT_EQ(bo2->GetTotalFiles(), 5u);
    tagKLT_SIZE_INPUT_INFO *srv = nullptr;
    ASSERT_EQ(copy.GetInputs()->GetItem("/srv", &srv), 1);
    EXPECT_EQ(srv->Reports, 2u);
    tagKLT_SIZE_LABEL_INFO *label = nullptr;
    ASSERT_EQ(copy.GetLabels()->GetItem("label", &label), 1);
    // All three stored reports share one label, so its count spans both inputs.
    EXPECT_EQ(label->Reports, 3u);
    KLT_ConfigObj reform("View");
    ASSERT_EQ(copy.Serialize(&reform), 1);
    std::string rebuffer;
    ASSERT_EQ(reform.SaveToBuffer(rebuffer, nullptr, &error), 1);
    // Writing the copy out again must give the same bytes, which also covers the fields not
    // checked singly.
    EXPECT_EQ(rebuffer, buffer);
    KLT_CatList again;
    // The copy has no store, so the owner lists it needs must have come along inside the form.
    // "bo" is unselected, which leaves "ana" with 7 files as the only category.
    ASSERT_EQ(copy.BuildUserList(&again), 1);
    ASSERT_EQ(again.Count(), 1u);
    EXPECT_EQ(again.GetHead()->GetValue()->files, 7u);

    (void)r1;
    (void)r2;
}

} // namespace
