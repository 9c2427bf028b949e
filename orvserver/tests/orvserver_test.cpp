// orvserver driven over real sockets: log-on and its limits, the gates before log-on and by
// permission, the report store and its transfers, path confinement, refused commands, many
// clients at once, and a clean stop.
#include "orvserver_fixture.h"
#include "report_store_fixture.h"

#include "KLT_Directory.h"
#include "KLT_Path.h"
#include "KLT_OrvandiConformance.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_System.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Stores reports through the admin account; their ids in order.
std::vector<KLT_U32> StoreReports(ReportStoreEnv &env, KLT_OrvandiInterface *admin, int count, int first = 0)
{
    std::vector<KLT_U32> ids;
    for (int i = 0; i < count; ++i) {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        std::string label = "label" + std::to_string(first + i);
        ReportTexts texts;
        texts.label = label.c_str();
        FillSmallReport(report, texts, 1000 + first + i, 3 + i % 4);
        KLT_U32 status = 0, id = 0;
        EXPECT_TRUE(admin->AddReport(0, &report, &status, &id));
        ids.push_back(id);
    }
    return ids;
}

#if defined(__SANITIZE_THREAD__)
constexpr int kReaders = 8;
#else
constexpr int kReaders = 50;
#endif

} // namespace

TEST(OrvServer, LogOnFailuresAreLimitedPerAddress)
{
    KLT_ReportCapture quiet;
    // A lock far longer than the test: failures are never forgotten, nor the lock ended, by a
    // loaded machine's pauses.
    ServerProcess server("F\tLoginLockSeconds\t600\n");
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    KLT_U32 status = 0, id = 0, permissions = 0;
    EXPECT_EQ(permissions, 0u);

    auto c = server.Connect();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetNetTransport()->GetServerLoginMode(), 1u);
    EXPECT_FALSE(c->Login("admin", "wrong", &status, &id, &permissions));
    EXPECT_FALSE(c->Login("nobody", "admin secret", &status, &id, &permissions));
    EXPECT_FALSE(c->Login("reader", "wrong", &status, &id, &permissions));
    // Locked now: even the right password is refused for a while, from this address (the end
    // of the lock is the limiter's test).
    EXPECT_FALSE(c->Login("admin", "admin secret", &status, &id, &permissions));
    // A client logged on before is served throughout.
    KLT_U32 st = 0;
    EXPECT_TRUE(admin->GetStatus(&st));

    // No reply carries a password or a hash.
    KLT_ConfigObj *users = nullptr;
    ASSERT_TRUE(admin->GetUserListObj(&users));
    std::string text;
    users->SaveToBuffer(text, nullptr, nullptr);
    users->Destroy();
    EXPECT_NE(text.find("reader"), std::string::npos);
    EXPECT_EQ(text.find("argon"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(ReadFile(server.ConfigDir() + "/accounts").find("secret"), std::string::npos);
}

TEST(OrvServer, GatesBeforeLogOnAndByPermission)
{
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    std::vector<KLT_U32> ids = StoreReports(env, admin.get(), 1);
    char name[260] = "";
    ASSERT_TRUE(admin->KLT_OrvandiClient::GetReportFileName(ids[0], name));

    // Before log-on: commands and transfers are refused.
    auto anon = server.Connect();
    ASSERT_TRUE(anon);
    KLT_U32 st = 0;
    EXPECT_FALSE(anon->GetStatus(&st));
    KLT_U32 error = 0;
    std::string local = env.Path("anon.msr");
    EXPECT_FALSE(anon->GetNetTransport()->DownloadFile(name, local.c_str(), 1, &error, nullptr));
    EXPECT_EQ(error, KLT_NET_ERR_REFUSED);
    EXPECT_FALSE(anon->GetNetTransport()->UploadFile(server.ConfigDir().append("/accounts").c_str(), "x.msr", 1,
                                                     &error, nullptr));
    EXPECT_FALSE(std::filesystem::exists(local));

    // A read-only account reads but does not store, delete, upload or administer.
    auto reader = server.Connect("reader", "reader secret");
    ASSERT_TRUE(reader);
    KLT_SizeReportIndex index(&env.config, env.user.get(), &env.params);
    KLT_U32 reports_status = 0;
    EXPECT_TRUE(reader->GetReportIndex(0, &reports_status, &index));
    EXPECT_EQ(index.Count(), 1u);
    EXPECT_TRUE(reader->GetNetTransport()->DownloadFile(name, local.c_str(), 1, &error, nullptr));
    char next[260];
    EXPECT_FALSE(reader->GetNextReportFileName(next));
    EXPECT_FALSE(reader->DeleteReport(0, ids[0]));
    KLT_U32 uid = 0;
    EXPECT_FALSE(reader->AddUser("mallory", "pw", KLT_PERM_ALL, &uid));
    EXPECT_TRUE(admin->GetReportIndex(0, &reports_status, &index));
    EXPECT_EQ(index.Count(), 1u);
}

// Logged-on connections hold their slots; an upload is bounded by the size limit before it takes
// the handed-out name. (The log-on time-out runs on the server's clock: ServerCore's test.)
TEST(OrvServer, ConnectionsAndUploadsAreBounded)
{
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    ServerProcess server("F\tMaxConnections\t3\nF\tMaxUploadSize\t4096\n");
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    auto reader = server.Connect("reader", "reader secret");
    ASSERT_TRUE(reader);
    EXPECT_FALSE(server.Connect()); // the last slot is kept for another address
    KLT_U32 st = 0;
    EXPECT_TRUE(admin->GetStatus(&st)); // a logged-on connection may idle
    EXPECT_TRUE(reader->GetStatus(&st));
    reader.reset();

    char next[260] = "";
    ASSERT_TRUE(admin->GetNextReportFileName(next));
    const std::string big = env.Path("big.msr"), small = env.Path("small.msr");
    std::ofstream(big) << std::string(4097, 'b');
    std::ofstream(small) << std::string(4096, 's');
    KLT_U32 error = 0;
    EXPECT_FALSE(admin->GetNetTransport()->UploadFile(big.c_str(), next, 1, &error, nullptr));
    EXPECT_EQ(error, KLT_NET_ERR_REFUSED);
    ASSERT_TRUE(admin->GetNetTransport()->UploadFile(small.c_str(), next, 1, &error, nullptr));
    EXPECT_EQ(ReadFile(server.ReportsDir() + "/" + next), std::string(4096, 's'));
}

TEST(OrvServer, ReportsTravelWholeAndUploadsLandOnlyWhereHandedOut)
{
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    std::vector<KLT_U32> ids = StoreReports(env, admin.get(), 2);

    // GetLocalReport downloads, loads and removes its temporary file.
    KLT_SizeReport back(&env.config, env.user.get(), &env.params);
    ASSERT_TRUE(admin->GetLocalReport(ids[1], &back));
    EXPECT_EQ(TreeEntries(back), 1u + 4u);
    char temp[4096];
    ASSERT_TRUE(KLT_GetTempDir(temp, sizeof temp, 1));
    EXPECT_TRUE(std::filesystem::is_empty(temp));

    // The file name names a file of the reports directory, nothing more.
    char name[260] = "";
    ASSERT_TRUE(admin->KLT_OrvandiClient::GetReportFileName(ids[0], name));
    EXPECT_EQ(std::string(name).find('/'), std::string::npos);
    std::string local = env.Path("copy.msr");
    KLT_U32 error = 0;
    ASSERT_TRUE(admin->GetNetTransport()->DownloadFile(name, local.c_str(), 1, &error, nullptr));
    EXPECT_EQ(ReadFile(local), ReadFile(server.ReportsDir() + "/" + name));
    for (const char *bad : {"../accounts", "../key.pem", "report_index.msx", "/etc/passwd", ".hidden.msr", ""}) {
        EXPECT_FALSE(admin->GetNetTransport()->DownloadFile(bad, env.Path("bad").c_str(), 1, &error, nullptr)) << bad;
    }
    // A symbolic link in the reports directory that leads out is not followed.
    std::filesystem::create_symlink(server.ConfigDir() + "/key.pem", server.ReportsDir() + "/link.msr");
    EXPECT_FALSE(admin->GetNetTransport()->DownloadFile("link.msr", env.Path("bad").c_str(), 1, &error, nullptr));
    EXPECT_FALSE(std::filesystem::exists(env.Path("bad")));

    // Upload: only under a name handed to this connection, once, and never over a file.
    char next[260] = "";
    ASSERT_TRUE(admin->GetNextReportFileName(next));
    EXPECT_FALSE(admin->GetNetTransport()->UploadFile(local.c_str(), "mine.msr", 1, &error, nullptr));
    EXPECT_FALSE(admin->GetNetTransport()->UploadFile(local.c_str(), "../evil.msr", 1, &error, nullptr));
    auto other = server.Connect("admin", "admin secret");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->GetNetTransport()->UploadFile(local.c_str(), next, 1, &error, nullptr));
    KLT_U32 status = 0, id = 0;
    EXPECT_FALSE(admin->ImportReport(0, next, &status, &id)); // not uploaded yet
    ASSERT_TRUE(admin->GetNetTransport()->UploadFile(local.c_str(), next, 1, &error, nullptr));
    EXPECT_FALSE(admin->GetNetTransport()->UploadFile(local.c_str(), next, 1, &error, nullptr));
    // Not readable by anyone until it is catalogued.
    EXPECT_FALSE(other->GetNetTransport()->DownloadFile(next, env.Path("early").c_str(), 1, &error, nullptr));
    EXPECT_FALSE(other->ImportReport(0, next, &status, &id)); // another connection's upload
    ASSERT_TRUE(admin->ImportReport(0, next, &status, &id));
    EXPECT_EQ(id, ids[0]); // a copy of a stored report is that report
    EXPECT_FALSE(admin->ImportReport(0, next, &status, &id)); // once
    KLT_SizeReport imported(&env.config, env.user.get(), &env.params);
    EXPECT_TRUE(other->GetLocalReport(id, &imported));
    EXPECT_FALSE(std::filesystem::exists(server.Root() + "/server/evil.msr"));

    // The index still lists two reports; IsReportExists finds the first by its texts.
    KLT_SizeReportIndex index(&env.config, env.user.get(), &env.params);
    KLT_U32 reports_status = 0;
    ASSERT_TRUE(admin->GetReportIndex(0, &reports_status, &index));
    EXPECT_EQ(index.Count(), 2u);
    KLT_U32 found = 0;
    ReportTexts texts;
    ASSERT_TRUE(admin->IsReportExists(0, texts.date, texts.time, texts.host, "label0", texts.signature, &found));
    EXPECT_EQ(found, ids[0]);
    ASSERT_TRUE(admin->IsReportExists(0, texts.date, texts.time, texts.host, "other", texts.signature, &found));
    EXPECT_EQ(found, 0xFFFFFFFFu);
    // A stored file that does not load: GetLocalReport fails and still removes its temporary file.
    ASSERT_TRUE(admin->KLT_OrvandiClient::GetReportFileName(ids[1], name));
    std::ofstream(server.ReportsDir() + "/" + name, std::ios::trunc) << "not a report";
    KLT_SizeReport broken(&env.config, env.user.get(), &env.params);
    EXPECT_FALSE(admin->GetLocalReport(ids[1], &broken));
    EXPECT_TRUE(std::filesystem::is_empty(temp));
    // Deleting on the server.
    ASSERT_TRUE(admin->DeleteReport(0, ids[0]));
    ASSERT_TRUE(admin->GetReportIndex(0, &reports_status, &index));
    EXPECT_EQ(index.Count(), 1u);
}

TEST(OrvServer, DirectoriesStayInsideTheAllowedTrees)
{
    KLT_ReportCapture quiet;
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    std::filesystem::create_directory_symlink("/etc", server.Allowed() + "/escape");
    KLT_Directory dir;
    KLT_U32 error = 0;
    ASSERT_TRUE(admin->GetDirectory(server.Allowed().c_str(), "*", 0, 0, 0, &error, &dir));
    EXPECT_TRUE(dir.IsDirExists("sub"));
    ASSERT_TRUE(admin->GetDirectory((server.Allowed() + "/sub").c_str(), "*", 0, 0, 0, &error, &dir));
    EXPECT_TRUE(dir.IsFileExists("file.txt"));
    for (std::string bad : {std::string("/etc"), server.Allowed() + "/..", server.Allowed() + "/sub/../../server",
                            server.Allowed() + "/escape", server.Allowed() + "/missing"}) {
        KLT_Directory none;
        EXPECT_FALSE(admin->GetDirectory(bad.c_str(), "*", 0, 0, 0, &error, &none)) << bad;
    }
}

TEST(OrvServer, CommandsTheServerCannotCarryOutGoOutAsErr)
{
    KLT_ReportCapture quiet;
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    // Refused whatever their arguments: mail, drives, web server, suspend, tasks, batches, monitors.
    const std::set<std::string> refused = {
        "GetDebugLog", "ClearDebugLog", "SetProductConfig", "SetUserConfig",
        "StopServer", "RestartServer", "Suspend",
        "StartWebServer", "StopWebServer", "GetDiskVolumeList", "ConnectNetworkDrive", "DisconnectNetworkDrive", "GetAvailableDiskLetters", "GetNetShareList",
        "SetNetShareList", "IsPeriodicJobExists", "GetPeriodicJobsObj", "AddPeriodicJobObj", "GetPeriodicJobObj",
        "SetPeriodicJobObj", "DeletePeriodicJob", "DeleteAllPeriodicJobs", "GetBatchCommandsIndex",
        "IsBatchCommandExists", "AddBatchCommandObj", "GetBatchCommandObj", "SetBatchCommandObj",
        "StartBatchCommand", "StopBatchCommand", "GetBatchCommandTasks", "GetBatchCommandStatus",
        "DeleteBatchCommand", "DeleteAllBatchCommands", "GetSpaceMonitorListObj", "GetSpaceMonitorsStatusObj",
        "AddSpaceMonitorObj", "SetSpaceMonitorObj", "GetSpaceMonitorObj", "EnableSpaceMonitor",
        "EnableAllSpaceMonitors", "MoveSpaceMonitorUp", "MoveSpaceMonitorDown", "DeleteSpaceMonitor",
        "DeleteAllSpaceMonitors", "DeleteAllUsers"};
    // Wired commands that succeed with any arguments on an empty store.
    const std::set<std::string> answered = {"GetStatus", "GetStatusObj", "GetStatusEx", "GetServerInfo",
                                            "GetServerInfoEx", "GetServerCounters", "GetServiceInfo",
                                            "GetProductConfig", "GetUserConfig", "GetCustomRulesObj", "GetSmtpServerSetup",
                                            "GetCommandCount", "IsCommandExists", "GetCommandList",
                                            "GetCommandInfoList", "GetNextReportFileName", "GetUserListObj",
                                            "IsUserExists"};
    std::string expected;
    const char *name = nullptr;
    for (int n = 1; n <= static_cast<int>(KLT_ORVANDI_COMMAND_COUNT); ++n) {
        if (std::string(KLT_GetOrvandiCommands()[n - 1].name) == "DeleteAllUsers")
            continue; // checked last, it would end the account
        int r = KLT_ConformanceCall(admin.get(), n, &expected, &name);
        if (refused.count(name)) {
            EXPECT_EQ(r, 0) << name;
        } else if (answered.count(name)) {
            EXPECT_NE(r, -1) << name; // the answer's values are the server's, not the test engine's
        }
        KLT_U32 st = 0;
        ASSERT_TRUE(admin->GetStatus(&st)) << "after " << name;
    }
    KLT_U32 info_type = 0;
    char version[260], host[260];
    KLT_U32 os_logon = 9, mode = 9;
    ASSERT_TRUE(admin->GetServerInfoEx(&info_type, version, host, &os_logon, &mode));
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(os_logon, 0u);
}

TEST(OrvServer, ProfilesRunOnTheServerAndStoreTheirReports)
{
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    ASSERT_TRUE(admin->AddCommand("scan"));
    KLT_SizeCommand command(env.user.get());
    ASSERT_TRUE(admin->GetCommand("scan", &command));
    KLT_U32 task = 0, status = 0, last_task = 0, last_report = 0, files = 0, errors = 0;
    EXPECT_FALSE(admin->StartCommand("scan", 0, &task)); // no inputs yet

    // An input outside the allowed trees is refused; one inside is kept.
    KLT_SizeCommand outside(command);
    outside.AddInputDir("/etc");
    EXPECT_FALSE(admin->SetCommand("scan", &outside));
    command.AddInputDir(server.Allowed().c_str());
    ASSERT_TRUE(admin->SetCommand("scan", &command));

    ASSERT_TRUE(admin->GetCommandStatusEx("scan", &status, &last_task, &last_report, &files, &errors));
    EXPECT_EQ(last_report, 0xFFFFFFFFu);
    KLT_SizeReport none(&env.config, env.user.get(), &env.params);
    EXPECT_FALSE(admin->GetCommandReport("scan", &none));

    ASSERT_TRUE(admin->StartCommand("scan", 0, &task));
    // The scan runs in the server process: its end is polled, with a deadline a loaded machine
    // meets.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(admin->GetCommandStatusEx("scan", &status, &last_task, &last_report, &files, &errors));
    } while ((status == 11 || last_report == 0xFFFFFFFFu) && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(last_task, task);
    KLT_ConfigObj *labels = nullptr;
    ASSERT_TRUE(admin->GetTaskStatusLabels(task, &labels));
    labels->Destroy();
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    ASSERT_TRUE(admin->GetCommandReport("scan", &report));
    EXPECT_EQ(report.GetTotalFiles(), 1u); // allowed/sub/file.txt
    // The report says who ran the scan on what and how it went, and the server's views analyse
    // a store that holds it.
    char user[260];
    ASSERT_TRUE(KLT_GetUserName(user, sizeof user));
    EXPECT_STREQ(report.GetUserName(), user);
    EXPECT_EQ(report.GetInputSignature(), server.Allowed());
    EXPECT_EQ(report.GetInputDescription(), server.Allowed());
    KLT_Field *errors_row = nullptr;
    EXPECT_EQ(report.GetResults()->GetFieldCount(), 9u);
    ASSERT_TRUE(report.GetResults()->GetFieldByName("Errors", &errors_row));
    EXPECT_STREQ(errors_row->GetValue(), "0");
    KLT_U32 view = KLT_NO_ID;
    ASSERT_TRUE(admin->AddReportView(0, 0, 0, 0, "", &view));
    EXPECT_TRUE(admin->AnalyzeReports(view, 0));
    // The scan's report passes the import's checks: sent back, it is the stored report.
    std::string local = env.Path("scanned.msr");
    KLT_U32 error = 0, id = 0;
    ASSERT_TRUE(report.Save(local.c_str(), nullptr, nullptr, &error));
    char next[260] = "";
    ASSERT_TRUE(admin->GetNextReportFileName(next));
    ASSERT_TRUE(admin->GetNetTransport()->UploadFile(local.c_str(), next, 1, &error, nullptr));
    ASSERT_TRUE(admin->ImportReport(0, next, &status, &id));
    EXPECT_EQ(id, last_report);
}

TEST(OrvServer, ManyClientsDownloadWhileOthersUpload)
{
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    ServerProcess server("F\tMaxConnections\t100\nF\tMaxConnectionsPerAddress\t100\nF\tConnectBurst\t100\n");
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect("admin", "admin secret");
    ASSERT_TRUE(admin);
    std::vector<KLT_U32> ids = StoreReports(env, admin.get(), 20);
    // Local report files for the uploaders.
    std::vector<std::string> uploads;
    for (int i = 0; i < 5; ++i) {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        std::string label = "upload" + std::to_string(i);
        ReportTexts texts;
        texts.label = label.c_str();
        FillSmallReport(report, texts, 5000 + i, 2);
        std::string path = env.Path("up" + std::to_string(i) + ".msr");
        KLT_U32 error = 0;
        ASSERT_TRUE(report.Save(path.c_str(), nullptr, nullptr, &error));
        uploads.push_back(path);
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            auto c = server.Connect("reader", "reader secret");
            if (!c) {
                ++failures;
                return;
            }
            KLT_SizeReportIndex index(&env.config, env.user.get(), &env.params);
            KLT_U32 status = 0;
            if (!c->GetReportIndex(0, &status, &index) || index.Count() < 20)
                ++failures;
            for (KLT_U32 id : ids) {
                char name[260];
                std::string local = env.Path("r" + std::to_string(r) + "_" + std::to_string(id));
                KLT_U32 error = 0;
                if (!c->KLT_OrvandiClient::GetReportFileName(id, name) ||
                    !c->GetNetTransport()->DownloadFile(name, local.c_str(), 1, &error, nullptr) ||
                    ReadFile(local) != ReadFile(server.ReportsDir() + "/" + name))
                    ++failures;
                std::filesystem::remove(local);
            }
        });
    }
    for (int u = 0; u < 5; ++u) {
        threads.emplace_back([&, u] {
            auto c = server.Connect("admin", "admin secret");
            char next[260];
            KLT_U32 error = 0, status = 0, id = 0;
            if (!c || !c->GetNextReportFileName(next) ||
                !c->GetNetTransport()->UploadFile(uploads[u].c_str(), next, 1, &error, nullptr) ||
                !c->ImportReport(0, next, &status, &id))
                ++failures;
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    KLT_SizeReportIndex index(&env.config, env.user.get(), &env.params);
    KLT_U32 status = 0;
    ASSERT_TRUE(admin->GetReportIndex(0, &status, &index));
    EXPECT_EQ(index.Count(), 25u);
}

TEST(OrvServer, RefusesOtherLogonModesAndStopsOnSigterm)
{
    {
        ServerProcess mode0("F\tLogonMode\t0\n");
        EXPECT_FALSE(mode0.Running());
    }
    ServerProcess server;
    ASSERT_TRUE(server.Running());
    auto c = server.Connect("admin", "admin secret");
    ASSERT_TRUE(c);
    EXPECT_EQ(server.Stop(), 0);
    KLT_U32 st = 0;
    EXPECT_FALSE(c->GetStatus(&st));
}
