// The server's engine: each command over the real store, views, profiles, accounts and
// configuration, or refused with the reason in the log.
#include "KLT_ServerEngine.h"

#include "KLT_Directory.h"
#include "KLT_EncodedConfigObj.h"
#include "KLT_KeepFree.h"
#include "KLT_MailSender.h"
#include "KLT_NetMemoryBudget.h"
#include "KLT_OrvandiCmd.h"
#include "KLT_Report.h"
#include "KLT_ServerCore.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeReportView.h"
#include "KLT_VirtualCmdServer.h"
#include "KLT_System.h"
#include "VRM_Product.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {

// Fills a reply text of KLT_CMD_TEXT_SIZE bytes, which the caller's buffer must have. A longer
// text is cut and still ends with a null, and a null text becomes an empty one. Where a cut text
// would be a wrong answer, as with a profile or file name, the caller asks Fits first.
void CopyText(char *out, const char *text)
{
    std::snprintf(out, KLT_CMD_TEXT_SIZE, "%s", text ? text : "");
}

// 1 when the text fits a reply text whole.
bool Fits(const char *text)
{
    return text && std::strlen(text) < KLT_CMD_TEXT_SIZE;
}

// The status of a listing that failed with the error: its number, save EPERM, whose 1 is the
// status of a listing read.
KLT_U32 ListingError(int error)
{
    return static_cast<KLT_U32>(error == EPERM ? EACCES : error);
}

const char *BaseName(const char *path)
{
    // The result points into the given path and is no copy, so it lives only as long as the path
    // does. "/srv/reports/a.dat" gives "a.dat", "a.dat" gives itself, and both "reports/" and a
    // null path give an empty text, which GetReportFileName then turns down.
    const char *slash = path ? std::strrchr(path, '/') : nullptr;
    return slash ? slash + 1 : (path ? path : "");
}

// The value of a plain field, or null.
const char *PlainText(KLT_ConfigObj *obj, const char *name)
{
    KLT_Field *f = nullptr;
    // A nested object under the name has no text and counts as missing. A field that is there with
    // a null value gives an empty text instead, so callers can tell "not sent" (null) from "sent
    // empty".
    if (!obj->GetFieldByName(name, &f) || !f || f->IsConfigObj())
        return nullptr;
    return f->GetValue() ? f->GetValue() : "";
}

// Appends the codec lines of the object's children to a reply's text; false when the text's
// charge has no room for them.
bool AppendChildren(const KLT_ConfigObj &object, KLT_NetChargedText *text)
{
    // The lines are built in a plain string and meet the charge only when they are appended. A
    // caller with much to send therefore passes small objects, as GetReportIndexObj does with one
    // record at a time.
    std::string lines;
    KLT_EncodedConfigObj::EncodeChildren(object, &lines);
    return text->Append(lines);
}

// A record as a client sees it: the file by its name in the reports directory, never the
// server's path.
int SerializeRecord(const KLT_SizeReportInfo *info, KLT_ConfigObj *o)
{
    // The name is shortened in a copy, so that the record in the store's index keeps the file name
    // it has.
    KLT_SizeReportInfo copy(*info);
    copy.SetFileName(BaseName(info->GetFileName()));
    return copy.Serialize(o);
}

} // namespace

// The connection's id and address are read from the agent once, here, and used for the engine's
// whole life. The core must still be alive when the engine is destroyed, because the destructor
// may go back to it to end the session's views.
KLT_ServerEngine::KLT_ServerEngine(KLT_ServerCore *core, KLT_NetServerAgent *agent, KLT_U64 times[4])
    : m_core(core), m_agent(agent), m_connection(agent->GetId()), m_peer(agent->GetPeerAddress())
{
    // The size is that of the member array. The parameter is only a pointer, and its sizeof would
    // copy less than the four values that LoginEx2 builds its keys from.
    std::memcpy(m_times, times, sizeof m_times);
    m_nValid = 1;
}

// May take the store lock through EndViews, so an engine must not be destroyed by a thread that
// holds that lock.
KLT_ServerEngine::~KLT_ServerEngine()
{
    EndViews();
}

// Ends the views of the session in m_session, so it has to run before that member is given another
// value. The flag set by AddReportView spares an engine without views the wait for the store lock,
// and clearing it makes a second call do nothing. The caller must not hold the store lock.
void KLT_ServerEngine::EndViews()
{
    if (!m_madeViews)
        return;
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    m_core->Views().EndSession(m_session);
    m_madeViews = false;
}

// Builds a reply object under the store lock, turns it into text charged to this command's reply
// memory, and returns an object that holds only that text. The build function runs with the lock
// held and must not take it again, since a std::mutex cannot be locked twice by one thread. The
// result is null when build returns 0 or when the charge has no room for the text.
KLT_ConfigObj *KLT_ServerEngine::ChargedForm(const char *name, const std::function<int(KLT_ConfigObj *)> &build)
{
    KLT_NetChargedText text(&m_agent->GetReplyMemory());
    {
        std::lock_guard<std::mutex> guard(m_core->StoreLock());
        // The tree lives only inside this block: it is gone before the lock is released, and the
        // charged text alone goes on to the reply.
        KLT_ConfigObj form(name);
        if (!build(&form) || !AppendChildren(form, &text))
            return nullptr;
    }
    return new KLT_EncodedConfigObj(name, std::make_shared<const std::string>(text.Take()));
}

// Logs why a command is not carried out and returns 0, the failed result of a command, so that a
// command can end with "return Refuse(...)".
int KLT_ServerEngine::Refuse(const char *command, const char *reason)
{
    // Before log-on (a log-on refused) held to the rate of notices about such connections.
    m_agent->Report(KLT_LOG_NOTICE, "orvserver: %s refused - %s", command, reason);
    return 0;
}

// Like Refuse, but names the account and the address the log-on came from instead of a command.
// The password is not among its arguments and so cannot reach the log here.
int KLT_ServerEngine::RefuseLogOn(const char *user, const char *reason)
{
    m_agent->Report(KLT_LOG_NOTICE, "orvserver: log-on of \"%s\" from %s refused - %s", user, m_peer.c_str(), reason);
    return 0;
}

// Writes the configuration after a command has changed it in memory. The caller holds the store
// lock across both the change and this call, so that no other command changes the configuration
// while it is being written. A failed save gives 0, which becomes the command's result; the change
// in memory is not rolled back here.
int KLT_ServerEngine::SaveUserConfig()
{
    if (!m_core->UserConfig()->SaveConfig()) {
        KLT_REPORT(KLT_LOG_ERROR, "orvserver: cannot save the configuration");
        return 0;
    }
    return 1;
}

// ---- server, diagnostics and configuration ------------------------------------------------

int KLT_ServerEngine::GetDebugLog(KLT_U32, KLT_U32, KLT_U32 *, KLT_ConfigObj **)
{
    return Refuse("GetDebugLog", "the server keeps no debug log record");
}

int KLT_ServerEngine::ClearDebugLog()
{
    return Refuse("ClearDebugLog", "the server keeps no debug log record");
}

// Opens the log-on data, reserves an attempt with the limiter, checks the password, seals the
// results and takes a session, in that order. The engine's own members change only after all of
// this has succeeded, so a failed log-on leaves the account and session they held before. Each
// attempt that is reserved ends in exactly one call of Failed, Withdrawn or Succeeded; a new
// return between them has to keep to that.
int KLT_ServerEngine::LoginEx2(KLT_ConfigObj *loginData, KLT_ConfigObj **loginResults)
{
    KLT_LogonLimiter &logons = m_core->Logons();
    char key[96];
    // The four times written one after another are the key. For times 1, 2, 3, 4 the request is
    // opened with "3412" and the results are sealed further down with "1234", so the two
    // directions have different keys. A 64-bit number has at most 20 digits, so four of them and
    // the ending null need 81 of the 96 bytes.
    std::snprintf(key, sizeof key, "%" PRIu64 "%" PRIu64 "%" PRIu64 "%" PRIu64, m_times[2], m_times[3], m_times[0],
                  m_times[1]);
    // Decryption works on a copy, and the caller's object stays as it arrived. The user name and
    // password are read from this copy and are used until the method ends, so it has to stay in
    // scope that long.
    KLT_ConfigObj data(*loginData);
    const char *user = data.Decrypt(key, 0, 0) ? PlainText(&data, "UserName") : nullptr;
    // Looked up only when there is a user name, so a null password stands for three cases at once:
    // data that could not be decrypted, no name, and no password. An empty password is not null
    // and goes on to the check like any other.
    const char *password = user ? PlainText(&data, "Password") : nullptr;
    // Texts are never cut: a longer name or password is refused, and counts as a failure.
    const char *wrong = !password ? "log-on data unreadable or without a password (only logon mode 1 is served)"
                        : std::strlen(user) > KLT_ACCOUNT_NAME_MAX || std::strlen(password) > KLT_ACCOUNT_PASSWORD_MAX
                            ? "user name or password longer than an account may have"
                            : nullptr;
    // Every wait below ends when the connection is displaced, closed or out of its log-on time.
    const std::stop_token stop = m_agent->GetStopToken();
    if (wrong) {
        // There is no usable account name here, so the failure is counted for the address under an
        // empty name. If the limiter does not grant the reservation there is nothing to mark as
        // failed, and the log-on is refused all the same.
        const KLT_LogonLimiter::Attempt anonymous{"", m_peer};
        if (logons.Reserve(anonymous, 60000, stop))
            logons.Failed(anonymous);
        return Refuse("LoginEx2", wrong);
    }
    KLT_ServerAccount named;
    // The account is looked up before the password check only to learn its id, which the standing
    // test needs. The id means something only if the account was found, hence "exists" comes first
    // in the condition below. An unknown name is not refused here but goes through the limiter and
    // Verify like a known one.
    const bool exists = m_core->Accounts().Find(user, &named);
    const KLT_LogonLimiter::Attempt attempt{user, m_peer, exists && m_core->Standing().Has(named.id, m_peer)};
    // A source that has logged on to the account before knows that it exists: it is told at
    // once that the log-on could have no session, and takes no check from anyone.
    const char *full = nullptr;
    // This is an early answer only and holds no place for the connection. The sessions can still
    // fill up while the password is checked, so TakeSession decides again further down.
    if (attempt.standing && m_core->SessionsFull(m_connection, user, &full))
        return RefuseLogOn(user, full);
    // The attempt is reserved before the password is checked, so that attempts arriving at once
    // cannot pass the limit together.
    const char *why = "";
    // The reason starts out empty. If the limiter gives one, it is logged with the name and
    // address; if it gives none, the log-on ends without a log line here.
    if (!logons.Reserve(attempt, 60000, stop, &why))
        return *why ? RefuseLogOn(user, why) : 0;
    KLT_ServerAccount account;
    // The wait for the check is the server's: a connection that ends in it is not charged.
    m_agent->SetWaitingForServer(true);
    // The result has three cases: below zero the password was never checked, zero means it was
    // wrong, above zero it was right and the account is filled in. Testing only for zero would
    // take an unfinished check for a log-on.
    const int ok = m_core->Accounts().Verify(user, password, m_peer, attempt.standing, &account, stop);
    if (ok < 0) {
        // The reservation is given back without counting as a failure. The waiting mark set above
        // stays set on this path, because the wait for the check is what the connection ended in.
        logons.Withdrawn(attempt); // never checked
        return 0;
    }
    m_agent->SetWaitingForServer(false);
    if (!ok) {
        logons.Failed(attempt);
        m_agent->Report(KLT_LOG_NOTICE, "orvserver: log-on of \"%s\" from %s failed", user, m_peer.c_str());
        return 0;
    }
    // Called as soon as the password has proved right. If the session is then refused for want of
    // room, this does not count as a failed password.
    logons.Succeeded(attempt);
    KLT_ConfigObj *results = new KLT_ConfigObj("LoginResults");
    results->AddField("LoginStatus", KLT_U32(1), 0);
    results->AddField("ClientUserId", account.id, 0);
    results->AddField("Permissions", account.permissions, 0);
    std::snprintf(key, sizeof key, "%" PRIu64 "%" PRIu64 "%" PRIu64 "%" PRIu64, m_times[0], m_times[1], m_times[2],
                  m_times[3]);
    // The results are sealed before a session is taken, so a failure here has only this object to
    // free and no session to give back.
    if (!results->Encrypt(key, 0, 0)) {
        results->Destroy();
        return 0;
    }
    KLT_U64 session = 0;
    if (!m_core->TakeSession(m_connection, account, &full, &session)) {
        results->Destroy();
        return RefuseLogOn(user, full);
    }
    // A log-on as another account begins another session: the views of the one before go.
    if (session != m_session)
        EndViews();
    // Assigned only after EndViews, which finds the old views by the old value. When a repeated
    // log-on is given the same session number, the test above is false and the views stay usable.
    m_session = session;
    // From now on Has answers yes for this account and address, so the next log-on from here is a
    // standing attempt and can be told early that the sessions are full.
    m_core->Standing().Remember(account.id, m_peer);
    m_account = account;
    m_loggedIn = true;
    KLT_REPORT(KLT_LOG_INFO, "orvserver: \"%s\" logged on from %s", user, m_peer.c_str());
    *loginResults = results;
    return 1;
}

void KLT_ServerEngine::Stop()
{
    m_agent->Stop();
}

// Gives the copy of the account taken at the last successful log-on, or 0 before the first one.
// SetUserObj works on the account store and does not touch this copy.
int KLT_ServerEngine::GetAccount(KLT_ServerAccount *account) const
{
    if (!m_loggedIn)
        return 0;
    *account = m_account;
    return 1;
}

int KLT_ServerEngine::GetStatus(KLT_U32 *status)
{
    *status = 1;
    return 1;
}

int KLT_ServerEngine::GetStatusObj(KLT_ConfigObj **statusObj)
{
    KLT_ConfigObj *o = new KLT_ConfigObj("StatusObj");
    o->AddField("Status", KLT_U32(1), 0);
    o->AddField("StartTime", m_core->StartTime(), 0);
    *statusObj = o;
    return 1;
}

int KLT_ServerEngine::GetStatusEx(KLT_ConfigObj **serverStatus, KLT_ConfigObj **commandsStatus,
                                  KLT_ConfigObj **monitorsStatus)
{
    // One lock covers all three objects, so the numbers of reports, profiles and monitors belong
    // to the same moment. The output pointers are set together at the end.
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_ConfigObj *server = new KLT_ConfigObj("ServerStatus");
    server->AddField("Status", KLT_U32(1), 0);
    server->AddField("StartTime", m_core->StartTime(), 0);
    server->AddField("ReportCount", m_core->Store()->GetReportCount(), 0);
    KLT_ConfigObj *commands = new KLT_ConfigObj("CommandsStatus");
    commands->AddField("CommandCount", m_core->UserConfig()->GetCommandCount(), 0);
    KLT_ConfigObj *monitors = new KLT_ConfigObj("MonitorsStatus");
    monitors->AddField("MonitorCount", m_core->UserConfig()->GetSpaceMonitors()->Count(), 0);
    *serverStatus = server;
    *commandsStatus = commands;
    *monitorsStatus = monitors;
    return 1;
}

int KLT_ServerEngine::GetServerInfo(KLT_U32 *serverProductType, char *serverVersion, char *serverHostName)
{
    *serverProductType = VRM_PRODUCT_ORVANDI_SERVER;
    CopyText(serverVersion, VRM_PRODUCT_VERSION);
    char host[260] = "";
    KLT_GetHostName(host, sizeof host);
    CopyText(serverHostName, host);
    return 1;
}

int KLT_ServerEngine::GetServerInfoEx(KLT_U32 *serverProductType, char *serverVersion, char *serverHostName,
                                      KLT_U32 *enableOsLogon, KLT_U32 *serverLogonMode)
{
    GetServerInfo(serverProductType, serverVersion, serverHostName);
    *enableOsLogon = 0;
    *serverLogonMode = m_core->GetLoginMode();
    return 1;
}

int KLT_ServerEngine::GetServerCounters(KLT_U32 *totalErrors, KLT_U32 *totalFiles, KLT_U64 *totalSpace)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_U32 files = 0;
    KLT_U64 space = 0;
    // Adds up the totals kept in the index records, without opening a report file. The sums are
    // taken per report: two reports of the same tree with 10 files each count as 20 files. No
    // errors are counted, so that total is 0.
    for (auto *it = m_core->Store()->GetReportIndex()->GetHead(); it; it = it->next) {
        files += it->GetValue()->GetTotalFiles();
        space += it->GetValue()->GetTotalSpace();
    }
    *totalErrors = 0;
    *totalFiles = files;
    *totalSpace = space;
    return 1;
}

int KLT_ServerEngine::GetServiceInfo(char *serviceHostName, char *serviceUserName)
{
    char text[260] = "";
    // One buffer serves both names, so the host name has to be copied out before the user name is
    // read into it.
    KLT_GetHostName(text, sizeof text);
    CopyText(serviceHostName, text);
    KLT_GetUserName(text, sizeof text);
    CopyText(serviceUserName, text);
    return 1;
}

int KLT_ServerEngine::GetProductConfig(KLT_ConfigObj **config)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_ConfigObj *o = new KLT_ConfigObj("Config");
    // The pattern of the getters that serialize: on failure the half-filled object is freed with
    // Destroy and the output pointer is not written; on success the object passes to the caller.
    if (!m_core->Config()->Serialize(o)) {
        o->Destroy();
        return 0;
    }
    *config = o;
    return 1;
}

int KLT_ServerEngine::SetProductConfig(KLT_ConfigObj *)
{
    return Refuse("SetProductConfig", "the product configuration describes the installation and is not set remotely");
}

int KLT_ServerEngine::GetUserConfig(KLT_ConfigObj **config)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_ConfigObj *o = new KLT_ConfigObj("Config");
    // Serialize seals the secrets it holds: no secret leaves in the clear.
    if (!m_core->UserConfig()->Serialize(o)) {
        o->Destroy();
        return 0;
    }
    *config = o;
    return 1;
}

int KLT_ServerEngine::SetUserConfig(KLT_ConfigObj *, KLT_U32)
{
    return Refuse("SetUserConfig", "the server's configuration is changed by its own commands (profiles, users)");
}

int KLT_ServerEngine::GetCustomRulesObj(KLT_ConfigObj **ruleSetObj)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_ConfigObj *o = new KLT_ConfigObj("RuleSetObj");
    if (!m_core->UserConfig()->GetCustomRules()->Serialize(o)) {
        o->Destroy();
        return 0;
    }
    *ruleSetObj = o;
    return 1;
}

int KLT_ServerEngine::SetCustomRulesObj(KLT_ConfigObj *ruleSetObj)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_SearchRuleSet rules;
    // The client's object is first read into a rule set of its own, so one that cannot be read is
    // turned away before the live rules are touched. What reaches the configuration is then the
    // form this rule set writes itself, not the object as the client sent it.
    if (!rules.Deserialize(ruleSetObj))
        return 0;
    KLT_ConfigObj copy("Rules");
    if (!rules.Serialize(&copy) || !m_core->UserConfig()->GetCustomRules()->Deserialize(&copy))
        return 0;
    return SaveUserConfig();
}

// The mail server setup lives in the server's configuration; its password is kept sealed there
// and never goes into a reply or the log.
int KLT_ServerEngine::SetupSmtpServer(const char *serverName, const char *userName, const char *password,
                                      const char *sourceAddress, KLT_U32 port, KLT_U32 connectMode,
                                      KLT_U32 secureConnect, KLT_U32 doLogin, KLT_U32 doVerify, KLT_U32 *status)
{
    const size_t limit = 260; // the configuration's text size
    // Checked before anything is changed, so a refused setup leaves the old one whole. The limit
    // of 260 includes the ending null: 259 characters pass and 260 are refused. Empty texts pass
    // too, and have a meaning of their own below.
    if (!serverName || !userName || !password || !sourceAddress || std::strlen(serverName) >= limit ||
        std::strlen(userName) >= limit || std::strlen(password) >= limit || std::strlen(sourceAddress) >= limit)
        return Refuse("SetupSmtpServer", "a text is missing or too long");
    // The port is stored in 16 bits. Without this test 70000 would be kept as 70000 - 65536 =
    // 4464, and mail would go to a port that nobody chose.
    if (port > 65535)
        return Refuse("SetupSmtpServer", "the port is out of range");
    if (*sourceAddress && !KLT_IsMailAddress(sourceAddress))
        return Refuse("SetupSmtpServer", "the source address is not one plain e-mail address");
    {
        // The lock is held for the change and the save only, and the block has to end before the
        // test below. TestSmtpServer takes the same lock, so calling it from inside would block
        // this thread for good.
        std::lock_guard<std::mutex> guard(m_core->StoreLock());
        KLT_SizeConfigUser *user = m_core->UserConfig();
        // An empty server name switches mail off. The remaining settings are stored all the same.
        user->SetEnableEmail(*serverName ? 1 : 0);
        user->SetEmailServer(serverName);
        user->SetEmailServerPort(static_cast<KLT_U16>(port));
        user->SetEmailAccount(userName);
        // An empty password keeps the stored one: the setup is read back without it.
        if (*password || !doLogin)
            user->SetEmailPassword(doLogin ? password : "");
        user->SetEmailAddress(sourceAddress);
        user->SetEmailConnectMode(connectMode);
        user->SetEmailSecureConnect(secureConnect ? 1 : 0);
        // Without log-in the stored password has just been emptied. Switching log-in on again
        // later therefore needs the password to be sent once more, while a setup that keeps log-in
        // on may leave it out.
        user->SetEmailLogin(doLogin ? 1 : 0);
        if (!SaveUserConfig())
            return 0;
    }
    m_agent->Report(KLT_LOG_INFO, "orvserver: mail server set to %s:%u by \"%s\"", *serverName ? serverName : "(none)",
                    port, m_account.name.c_str());
    *status = 1;
    // The test writes the status itself when it runs: 1 if the message was accepted, 0 if not. It
    // returns 0 only when no server or no source address is set, and then the status is put to 0
    // here. The command still succeeds, because the setup has been saved. Without doVerify a
    // status of 1 means saved, not tested.
    if (doVerify && !TestSmtpServer(status))
        *status = 0; // saved, but nothing to test with
    return 1;
}

int KLT_ServerEngine::GetSmtpServerSetup(KLT_ConfigObj **configObj)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_SizeConfigUser *user = m_core->UserConfig();
    KLT_ConfigObj *o = new KLT_ConfigObj("SmtpServerSetup");
    o->AddField("EnableEmail", KLT_U32(user->GetEnableEmail() ? 1 : 0), 0);
    o->AddField("ServerName", user->GetEmailServer(), 0);
    o->AddField("UserName", user->GetEmailAccount(), 0);
    o->AddField("SourceAddress", user->GetEmailAddress(), 0);
    o->AddField("Port", KLT_U32(user->GetEmailServerPort()), 0);
    o->AddField("ConnectMode", KLT_U32(user->GetEmailConnectMode()), 0);
    o->AddField("SecureConnect", KLT_U32(user->GetEmailSecureConnect() ? 1 : 0), 0);
    o->AddField("DoLogin", KLT_U32(user->GetEmailLogin() ? 1 : 0), 0);
    // Only whether a password is stored is told, never the password. A client can thus show that
    // there is one and send an empty text to keep it.
    o->AddField("HasPassword", KLT_U32(*user->GetEmailPassword() ? 1 : 0), 0);
    *configObj = o;
    return 1;
}

// Sends a test message from the source address to itself; Status 1 when the server accepted it.
int KLT_ServerEngine::TestSmtpServer(KLT_U32 *status)
{
    // The settings are copied under the lock and the message is sent after it is released, so a
    // slow mail server does not hold up the commands that need the store.
    KLT_MailSettings settings;
    {
        std::lock_guard<std::mutex> guard(m_core->StoreLock());
        if (!KLT_MailSettingsFromConfig(m_core->UserConfig(), &settings))
            return Refuse("TestSmtpServer", "no mail server is set up");
    }
    settings.caFile = m_core->Options().mail_ca_file;
    if (settings.from.empty())
        return Refuse("TestSmtpServer", "no source address is set up");
    KLT_MailSender mail(settings);
    std::string error;
    int sent = mail.Send(settings.from.c_str(), "Orvandi server mail test",
                         "This message tests the mail server setup of the Orvandi server.\r\n", "text/plain", {},
                         &error);
    std::fill(settings.password.begin(), settings.password.end(), '\0');
    // A message that was not accepted is a result of the test and not a failure of the command:
    // the reason is logged, the status becomes 0 and the method still returns 1.
    if (!sent)
        KLT_REPORT(KLT_LOG_NOTICE, "orvserver: mail server test failed - %s", error.c_str());
    *status = sent ? 1 : 0;
    return 1;
}

int KLT_ServerEngine::StopServer()
{
    // Refused so that the process is stopped and started in one place only, and a client cannot
    // bring it down while others are connected.
    return Refuse("StopServer", "the server is stopped by its service manager (SIGTERM)");
}

int KLT_ServerEngine::RestartServer()
{
    return Refuse("RestartServer", "the server is restarted by its service manager");
}

int KLT_ServerEngine::Suspend()
{
    return Refuse("Suspend", "no behaviour is defined for it");
}

int KLT_ServerEngine::StartWebServer()
{
    return Refuse("StartWebServer", "there is no web server");
}

int KLT_ServerEngine::StopWebServer()
{
    return Refuse("StopWebServer", "there is no web server");
}

int KLT_ServerEngine::GetDiskVolumeList(KLT_ConfigObj **)
{
    return Refuse("GetDiskVolumeList", "the volume list of the server is not built yet");
}

// There are three kinds of outcome. A path outside the allowed trees, a listing too large for a
// reply or a refused memory charge fails the command. A directory that cannot be opened or read
// gives success with the error number as status. A listing read to its end gives status 1.
int KLT_ServerEngine::GetDirectory(const char *path, const char *filter, KLT_U32 flags, KLT_U32, KLT_U32,
                                   KLT_U32 *statusCode, KLT_ConfigObj **directoryObj)
{
    std::string real;
    // The path is confined and opened in one call, and the listing is read through the descriptor
    // it returns. Checking the path first and opening it afterwards would leave time for it to be
    // exchanged in between.
    const int opened = m_core->OpenConfined(path, &real);
    // OpenConfined marks a path outside the trees with EXDEV. This has to be told apart before the
    // general error case, which would otherwise hand the number to the client as the status of a
    // listing. No call may come between the open and these tests, since it could change errno.
    if (opened < 0 && errno == EXDEV)
        return Refuse("GetDirectory", "the path lies outside the allowed trees");
    if (opened < 0) {
        *statusCode = ListingError(errno);
        *directoryObj = new KLT_ConfigObj("DirectoryObj");
        return 1;
    }
    auto dir = std::make_unique<KLT_Directory>();
    dir->SetFileFilter(filter);
    dir->SetParseFlags(flags);
    KLT_U32 error = 0;
    // The listing grows with the directory: it is written as it is read, within the request
    // memory budget (a refusal fails the command, never part of a listing goes out), and
    // within what a reply may carry besides the status and the object (a client drops more).
    const KLT_NetLimits &bounds = m_agent->GetTransport()->GetLimits();
    constexpr KLT_U32 kReplyRest = 32u << 10; // the status and the facts, the path escaped
    // The tests guard unsigned subtractions. A frame limit of 1048576 leaves 1048576 - 32768 =
    // 1015808 bytes for the listing. A limit of 20000 would wrap round to 4294954528 and bound
    // nothing, so 1 is used instead and in effect no listing fits. The two nodes taken off are the
    // status and the object.
    dir->SetSerializedBounds(bounds.max_frame > kReplyRest ? bounds.max_frame - kReplyRest : 1,
                             bounds.max_nodes > 2 ? bounds.max_nodes - 2 : 1);
    KLT_NetMemoryCharge &charge = m_agent->GetReplyMemory();
    // The deleter calls Destroy, so each early return below frees the object, and release hands it
    // to the caller where it becomes the reply.
    auto o = std::unique_ptr<KLT_ConfigObj, void (*)(KLT_ConfigObj *)>(new KLT_ConfigObj("DirectoryObj"),
                                                                        [](KLT_ConfigObj *p) { p->Destroy(); });
    if (!dir->ReadSerialized(opened, real.c_str(), o.get(), &charge, &error)) {
        // E2BIG stands for a listing that passed the bounds set above. It is refused with the
        // limits in the log, since as a status it would look like an error of the directory.
        if (error == E2BIG) {
            char why[160];
            std::snprintf(why, sizeof why,
                          "the listing is larger than a reply may carry (%u bytes, %u fields and objects)",
                          bounds.max_frame, bounds.max_nodes);
            return Refuse("GetDirectory", why);
        }
        // A refused charge, or a failure without an error number, says nothing about the directory
        // and fails the command. Any other error belongs to the directory and goes to the client
        // as its status.
        if (charge.IsRefused() || !error)
            return 0;
        *statusCode = ListingError(static_cast<int>(error));
        *directoryObj = o.release();
        return 1;
    }
    *statusCode = 1;
    *directoryObj = o.release();
    return 1;
}

// ---- analysis commands (profiles) ---------------------------------------------------------

int KLT_ServerEngine::GetCommandCount(KLT_U32 *commandCount)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    *commandCount = m_core->UserConfig()->GetCommandCount();
    return 1;
}

// Answers by position in the profile list, so the same index can name another profile after a move
// or a deletion. An index past the end fails. So does a name too long for the reply text, because
// a cut name would not find the profile again in the commands that take a name.
int KLT_ServerEngine::GetCommandInfo(KLT_U32 index, char *name, KLT_U32 *status)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_SizeCommand *command = nullptr;
    if (!m_core->UserConfig()->GetCommandList()->GetItemByPos(index, &command) || !Fits(command->GetName()))
        return 0;
    CopyText(name, command->GetName());
    *status = 0;
    return 1;
}

int KLT_ServerEngine::IsCommandExists(const char *name, KLT_U32 *status, KLT_U32 *commandId)
{
    // A missing profile is an answer and not a failure: the method returns 1 with status 0 and the
    // id 0xFFFFFFFF. The pointer starts as null so that the id can be chosen by it.
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_SizeCommand *command = nullptr;
    *status = m_core->UserConfig()->GetCommand(name, &command) ? 1 : 0;
    *commandId = command ? command->GetId() : 0xFFFFFFFFu;
    return 1;
}

int KLT_ServerEngine::CopyCommand(const char *name, const char *newName)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    // The commands that change the list share this form: the configuration is saved only if the
    // list accepted the change, and either failure gives 0. The lock spans both steps.
    return m_core->UserConfig()->GetCommandList()->CopyCommand(name, newName) && SaveUserConfig();
}

int KLT_ServerEngine::RenameCommand(const char *name, const char *newName)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    return m_core->UserConfig()->GetCommandList()->RenameCommand(name, newName) && SaveUserConfig();
}

int KLT_ServerEngine::GetCommandList(KLT_ConfigObj **commandListObj)
{
    // Takes no lock of its own, since GetCommandInfoList takes it and a second lock by the same
    // thread would never be granted.
    return GetCommandInfoList(commandListObj);
}

int KLT_ServerEngine::GetCommandInfoList(KLT_ConfigObj **commandListObj)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_ConfigObj *o = new KLT_ConfigObj("CommandListObj");
    // The children all have the name "Command" and are told apart by their Id and Name fields.
    // They come in the order of the list, which is the order that MoveCommandUp and
    // MoveCommandDown change.
    for (auto *it = m_core->UserConfig()->GetCommandList()->GetHead(); it; it = it->next) {
        KLT_ConfigObj *c = o->AddConfigObj("Command");
        c->AddField("Id", it->GetValue()->GetId(), 0);
        c->AddField("Name", it->GetValue()->GetName(), 0);
    }
    *commandListObj = o;
    return 1;
}

int KLT_ServerEngine::AddCommand(const char *name)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_U32 id = 0;
    return m_core->UserConfig()->GetCommandList()->AddCommand(name, &id) && SaveUserConfig();
}

int KLT_ServerEngine::DeleteCommand(const char *name)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_SizeCommand *command = nullptr;
    // The list deletes by id, so the name is first turned into the profile it belongs to. An
    // unknown name stops here and nothing is saved.
    return m_core->UserConfig()->GetCommand(name, &command) &&
           m_core->UserConfig()->GetCommandList()->DeleteCommand(command->GetId()) && SaveUserConfig();
}

int KLT_ServerEngine::MoveCommandUp(const char *name)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    return m_core->UserConfig()->GetCommandList()->MoveItemUp(name) && SaveUserConfig();
}

int KLT_ServerEngine::MoveCommandDown(const char *name)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    return m_core->UserConfig()->GetCommandList()->MoveItemDown(name) && SaveUserConfig();
}

int KLT_ServerEngine::GetCommandObj(const char *name, KLT_ConfigObj **commandObj)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_SizeCommand *command = nullptr;
    if (!m_core->UserConfig()->GetCommand(name, &command))
        return 0;
    KLT_ConfigObj *o = new KLT_ConfigObj("CommandObj");
    if (!command->Serialize(o)) {
        o->Destroy();
        return 0;
    }
    *commandObj = o;
    return 1;
}

int KLT_ServerEngine::SetCommandObj(const char *name, KLT_ConfigObj *commandObj)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_SizeCommand *command = nullptr;
    if (!m_core->UserConfig()->GetCommand(name, &command))
        return 0;
    // The client's object is read into a copy. The stored profile is replaced only after the whole
    // object has been read and each input has been checked, so a refused edit leaves it as it was.
    KLT_SizeCommand edited(*command);
    if (!edited.Deserialize(commandObj))
        return 0;
    // Every input of a profile stays inside the allowed trees.
    for (auto *it = edited.GetInputs()->GetHead(); it; it = it->next) {
        std::string real;
        // One input outside the trees refuses the whole edit. The resolved path is needed only for
        // the check; the input keeps the name the client gave.
        if (!m_core->Confine(it->GetName(), &real))
            return Refuse("SetCommandObj", "a profile input lies outside the allowed trees");
    }
    // The id and name of the stored profile are put back over whatever the object carried. An edit
    // can thus neither rename a profile past RenameCommand nor give it the id of another one.
    edited.SetId(command->GetId());
    edited.SetName(command->GetName());
    *command = edited;
    return SaveUserConfig();
}

int KLT_ServerEngine::SetCommandPerfMode(const char *name, KLT_U32 perfMode)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_SizeCommand *command = nullptr;
    if (!m_core->UserConfig()->GetCommand(name, &command))
        return 0;
    command->SetPerfMode(perfMode);
    return SaveUserConfig();
}

// ---- stored reports and report views -------------------------------------------------------

int KLT_ServerEngine::GetReportIndexObj(KLT_U32 reportsMode, KLT_U32 *reportsStatus, KLT_ConfigObj **reportIndexObj)
{
    if (reportsMode != 0)
        return Refuse("GetReportIndexObj", "the server keeps its reports as report files (mode 0)");
    // The index grows with the store: written as text record by record, within the request
    // memory budget (a refusal fails the command), and sent from that text.
    KLT_NetChargedText text(&m_agent->GetReplyMemory());
    {
        std::lock_guard<std::mutex> guard(m_core->StoreLock());
        // One object is used again for each record and cleared in between, so only one record at a
        // time exists as a tree while the charged text grows.
        KLT_ConfigObj scratch("ReportIndexObj");
        for (auto *it = m_core->Store()->GetReportIndex()->GetHead(); it; it = it->next) {
            char name[16];
            // The record's id in decimal is the name of its child object. The largest 32-bit id,
            // 4294967295, has 10 digits and fits the 16 bytes with its null.
            std::snprintf(name, sizeof name, "%" PRIu32, it->GetValue()->GetReportId());
            scratch.Clear();
            KLT_ConfigObj *child = scratch.AddConfigObj(name);
            if (!child || !SerializeRecord(it->GetValue(), child) || !AppendChildren(scratch, &text))
                return 0;
        }
    }
    *reportsStatus = 1;
    *reportIndexObj = new KLT_EncodedConfigObj("ReportIndexObj", std::make_shared<const std::string>(text.Take()));
    return 1;
}

int KLT_ServerEngine::GetReportInfoObj(KLT_U32 reportId, KLT_ConfigObj **reportInfoObj)
{
    // The record found belongs to the store, so the lock has to stay until it has been serialized
    // into the reply.
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_SizeReportInfo *info = nullptr;
    if (!m_core->Store()->GetReportInfo(0, reportId, &info))
        return 0;
    KLT_ConfigObj *o = new KLT_ConfigObj("ReportInfoObj");
    if (!SerializeRecord(info, o)) {
        o->Destroy();
        return 0;
    }
    *reportInfoObj = o;
    return 1;
}

int KLT_ServerEngine::GetReportObj(KLT_U32 reportsMode, KLT_U32 reportId, KLT_ConfigObj **reportObj)
{
    if (reportsMode != 0)
        return Refuse("GetReportObj", "the server keeps its reports as report files (mode 0)");
    // Read without the server's store lock, sharing one loaded tree and one reply text with
    // every other reader of the report: the reply is sent from that text, and a reader that
    // does not read holds no copy of its own.
    std::shared_ptr<const std::string> text;
    KLT_U32 error = 0;
    std::string why;
    if (!m_core->Store()->ShareReportReply(reportId, &text, &error, &why))
        return Refuse("GetReportObj", why.c_str());
    *reportObj = new KLT_EncodedConfigObj("ReportObj", std::move(text));
    return 1;
}

int KLT_ServerEngine::GetReportFileName(KLT_U32 reportId, char *reportFileName)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_SizeReportInfo *info = nullptr;
    if (!m_core->Store()->GetReportInfo(0, reportId, &info))
        return 0;
    // The name within the reports directory: the server's own paths are not handed out.
    const char *name = BaseName(info->GetFileName());
    // An empty name or one that would be cut is a failure, because the client could not find the
    // file by it.
    if (!Fits(name) || !*name)
        return 0;
    CopyText(reportFileName, name);
    return 1;
}

// First step of bringing in a report file: the client gets a name tied to its connection, uploads
// the file under it and then calls ImportReport, which accepts only such a name from the same
// connection. A failure to give out a name is refused with the reason in the log.
int KLT_ServerEngine::GetNextReportFileName(char *reportFileName)
{
    std::string name, why;
    if (!m_core->NextUploadName(m_connection, &name, &why))
        return Refuse("GetNextReportFileName", why.c_str());
    if (!Fits(name.c_str()))
        return 0;
    CopyText(reportFileName, name.c_str());
    return 1;
}

int KLT_ServerEngine::IsReportExists(KLT_U32 reportsMode, const char *date, const char *time, const char *hostName,
                                     const char *label, const char *inputSignature, KLT_U32 *reportId)
{
    if (reportsMode != 0)
        return Refuse("IsReportExists", "the server keeps its reports as report files (mode 0)");
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    *reportId = 0xFFFFFFFFu;
    // A report counts as the same only if date, time, host name, label and input signature are all
    // equal, character for character. The first match in index order gives the id. Without a match
    // the id stays 0xFFFFFFFF and the command still succeeds.
    for (auto *it = m_core->Store()->GetReportIndex()->GetHead(); it; it = it->next) {
        KLT_SizeReportInfo *i = it->GetValue();
        if (std::strcmp(i->GetDate(), date) == 0 && std::strcmp(i->GetTime(), time) == 0 &&
            std::strcmp(i->GetHostName(), hostName) == 0 && std::strcmp(i->GetLabel(), label) == 0 &&
            std::strcmp(i->GetInputSignature(), inputSignature) == 0) {
            *reportId = i->GetReportId();
            break;
        }
    }
    return 1;
}

int KLT_ServerEngine::GetReportInfo(KLT_U32 reportsMode, KLT_U32 reportId, KLT_U32 *status, char *date, char *time,
                                    KLT_U32 *totalFiles)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_SizeReportInfo *info = nullptr;
    // The mode is passed on to the store here and not refused beforehand. The texts are tested
    // before any output is written, so a failed call leaves the outputs as they were.
    if (!m_core->Store()->GetReportInfo(reportsMode, reportId, &info) || !Fits(info->GetDate()) ||
        !Fits(info->GetTime()))
        return 0;
    *status = info->GetReportStatus();
    CopyText(date, info->GetDate());
    CopyText(time, info->GetTime());
    *totalFiles = info->GetTotalFiles();
    return 1;
}

int KLT_ServerEngine::AddReportObj(KLT_U32 reportsMode, KLT_ConfigObj *reportObj, KLT_U32 *pStatus,
                                   KLT_U32 *pReportId)
{
    if (reportsMode != 0)
        return Refuse("AddReportObj", "the server keeps its reports as report files (mode 0)");
    // The report's file image goes where uploads go and is catalogued as they are: checked
    // before it is decoded, and never decoded into memory.
    std::string image;
    if (!KLT_SizeReport::GetImage(reportObj, &image))
        return Refuse("AddReportObj", "the object carries no report");
    // Written only while the reports file system keeps the server's reserve, as an upload is.
    std::string why;
    KLT_U64 reserve = 0;
    if (!m_core->KeepsFreeSpace(image.size(), &why, &reserve))
        return Refuse("AddReportObj", why.c_str());
    // The name is a template that mkostemp fills in where it stands. From then on path holds the
    // name of the file really created, which the unlink and the cataloguing below depend on.
    std::string path = m_core->PendingName();
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    // The free space was asked for the whole image above, but other writers may use it up in the
    // meantime. The reserve found there is therefore passed on and kept during the writing as
    // well.
    bool written = fd >= 0 && KLT_WriteKeepingFree(fd, image.data(), image.size(), reserve);
    // Read at once, because fsync and close can change errno. Only a failure to create or write
    // the file is told apart by it; a failed fsync or close gives the general reason.
    const int write_error = written ? 0 : errno;
    // The data is forced to disk before the file is catalogued, so that the index does not come to
    // name a report that a crash could still lose. The close is tested too, as it can report a
    // late write error.
    written = written && ::fsync(fd) == 0;
    if (fd >= 0 && ::close(fd) != 0)
        written = false;
    if (!written) {
        // A file that was created but not written whole is removed, so that no partial report
        // stays in the directory. If none was created there is nothing to remove.
        if (fd >= 0)
            ::unlink(path.c_str());
        return Refuse("AddReportObj", write_error == ENOSPC ? "the reports file system keeps its free space for the "
                                                              "server's own files"
                                                            : "the report cannot be written to the reports directory");
    }
    KLT_U32 id = 0;
    // Called without the store lock, as in ImportReport. The output values are written only once
    // the report has its id.
    if (!m_core->CatalogueUpload(path, false, &id, &why))
        return Refuse("AddReportObj", why.c_str());
    *pStatus = 1;
    *pReportId = id;
    return 1;
}

int KLT_ServerEngine::ImportReport(KLT_U32 reportsMode, const char *fileName, KLT_U32 *pStatus, KLT_U32 *pReportId)
{
    if (reportsMode != 0)
        return Refuse("ImportReport", "the server keeps its reports as report files (mode 0)");
    // Only a file that this session uploaded under a name it was given.
    if (!m_core->TakeUploaded(m_connection, fileName))
        return Refuse("ImportReport", "not a file uploaded in this session");
    // An upload equal to a stored report (an import tried again after a lost reply) gives that
    // report's id: it is never stored twice.
    KLT_U32 id = 0;
    std::string why;
    // The client's file name becomes part of a path only here, after TakeUploaded has accepted it
    // as a name given to this connection. Doing this in another order would let a name such as
    // "../x" point out of the reports directory.
    if (!m_core->CatalogueUpload(m_core->Options().reports_dir + "/" + fileName, true, &id, &why)) {
        KLT_REPORT(KLT_LOG_NOTICE, "orvserver: import of %s refused - %s", fileName, why.c_str());
        return 0;
    }
    *pStatus = 1;
    *pReportId = id;
    return 1;
}

int KLT_ServerEngine::DeleteReport(KLT_U32 reportsMode, KLT_U32 reportId)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    // Uploads that an earlier server catalogued under their upload names go with their record.
    std::string upload;
    KLT_SizeReportInfo *info = nullptr;
    // Only file names that begin with the seven characters "upload_" are noted: "upload_12" is,
    // "report_12" is not. The path is worked out now, because the record it is read from is about
    // to be deleted.
    if (reportsMode == 0 && m_core->Store()->GetReportInfo(0, reportId, &info) &&
        std::strncmp(BaseName(info->GetFileName()), "upload_", 7) == 0)
        upload = m_core->Options().reports_dir + "/" + BaseName(info->GetFileName());
    // The record goes first. If the store refuses, the method ends here and the noted upload file
    // stays, so no record is left pointing at a file removed by this command.
    if (!m_core->Store()->DeleteReport(reportsMode, reportId, 1))
        return 0;
    if (!upload.empty())
        ::unlink(upload.c_str());
    return 1;
}

// A view belongs to the session that made it: another session's is a missing one. It holds its
// memory of the request memory budget, under the account (the owner of this command's reply),
// until it is deleted or its session ends.
int KLT_ServerEngine::AddReportView(KLT_U32 reportsMode, KLT_U32 filterActive, KLT_U32 filterMode,
                                    KLT_U32 filterOperator, const char *filterValue, KLT_U32 *viewId)
{
    const KLT_NetMemoryCharge &reply = m_agent->GetReplyMemory();
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    std::string why;
    // The view is entered under this session's number, and Find and Delete ask for it by the same
    // number. A failure with a reason is logged; one without gives a plain 0.
    if (!m_core->Views().Add(m_session, reply.GetBudget(), reply.GetOwner(), reportsMode, filterActive ? 1 : 0,
                             filterMode, filterOperator, filterValue, viewId, &why))
        return why.empty() ? 0 : Refuse("AddReportView", why.c_str());
    // Set only once a view really exists. It tells EndViews that there is something to end when
    // the engine goes or another session begins.
    m_madeViews = true;
    return 1;
}

int KLT_ServerEngine::AnalyzeReports(KLT_U32 viewId, KLT_U32 analysisMode)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    KLT_SizeReportView *view = m_core->Views().Find(m_session, viewId);
    if (!view)
        return 0;
    // The view is looked up first, so an unknown view fails before the mode is considered. Past
    // this test only mode 0 is left, and it is run with a null first argument.
    if (analysisMode != 0)
        return Refuse("AnalyzeReports", "user and history analyses need the SQL store");
    return view->AnalyzeReports(nullptr, analysisMode);
}

int KLT_ServerEngine::GetReportViewObj(KLT_U32 viewId, KLT_ConfigObj **viewObj)
{
    // ChargedForm runs this function under the store lock, so the view is found and serialized
    // without a lock taken here. A view that is missing or belongs to another session gives 0,
    // which makes the result null and fails the command.
    KLT_ConfigObj *o = ChargedForm("ViewObj", [&](KLT_ConfigObj *form) {
        KLT_SizeReportView *view = m_core->Views().Find(m_session, viewId);
        return view ? view->Serialize(form) : 0;
    });
    if (!o)
        return 0;
    *viewObj = o;
    return 1;
}

int KLT_ServerEngine::DeleteReportView(KLT_U32 viewId)
{
    std::lock_guard<std::mutex> guard(m_core->StoreLock());
    if (m_core->Views().Delete(m_session, viewId))
        return 1;
    char why[96];
    std::snprintf(why, sizeof why, "the session holds no view %" PRIu32, viewId);
    return Refuse("DeleteReportView", why);
}

// ---- network drives and shares, periodic jobs ---------------------------------------------

int KLT_ServerEngine::ConnectNetworkDrive(const char *, const char *, const char *, const char *, KLT_U32 *, KLT_U32 *)
{
    return Refuse("ConnectNetworkDrive", "there are no drive letters on Linux; network file systems are mounted");
}

int KLT_ServerEngine::DisconnectNetworkDrive(const char *, KLT_U32, KLT_U32 *, KLT_U32 *)
{
    return Refuse("DisconnectNetworkDrive", "there are no drive letters on Linux");
}

int KLT_ServerEngine::GetAvailableDiskLetters(KLT_ConfigObj **)
{
    return Refuse("GetAvailableDiskLetters", "there are no drive letters on Linux");
}

int KLT_ServerEngine::GetNetShareList(KLT_ConfigObj **)
{
    return Refuse("GetNetShareList", "network shares are not kept by the server");
}

int KLT_ServerEngine::SetNetShareList(KLT_ConfigObj *)
{
    return Refuse("SetNetShareList", "network shares are not kept by the server");
}

int KLT_ServerEngine::IsPeriodicJobExists(const char *, KLT_U32 *)
{
    // Refused instead of answered with "does not exist": the status is left unwritten, so a client
    // cannot take the refusal for a real answer about the job.
    return Refuse("IsPeriodicJobExists", "periodic jobs do not run in the server yet");
}

int KLT_ServerEngine::GetPeriodicJobsObj(KLT_ConfigObj **)
{
    return Refuse("GetPeriodicJobsObj", "periodic jobs do not run in the server yet");
}

int KLT_ServerEngine::AddPeriodicJobObj(const char *, KLT_ConfigObj *)
{
    return Refuse("AddPeriodicJobObj", "periodic jobs do not run in the server yet");
}

int KLT_ServerEngine::GetPeriodicJobObj(KLT_U32, KLT_ConfigObj **)
{
    return Refuse("GetPeriodicJobObj", "periodic jobs do not run in the server yet");
}

int KLT_ServerEngine::SetPeriodicJobObj(KLT_U32, KLT_ConfigObj *)
{
    return Refuse("SetPeriodicJobObj", "periodic jobs do not run in the server yet");
}

int KLT_ServerEngine::DeletePeriodicJob(KLT_U32)
{
    return Refuse("DeletePeriodicJob", "periodic jobs do not run in the server yet");
}

int KLT_ServerEngine::DeleteAllPeriodicJobs()
{
    return Refuse("DeleteAllPeriodicJobs", "periodic jobs do not run in the server yet");
}

// ---- batch commands ------------------------------------------------------------------------

#define KLT_BATCH_REFUSED(name) Refuse(name, "batch runtimes have not landed in the server yet")

// Each of these commands passes its own name, so the log tells which one was asked for, while the
// reason they share is written once in the macro. Their arguments are not looked at and the
// outputs are not written.
int KLT_ServerEngine::GetBatchCommandsIndex(KLT_ConfigObj **) { return KLT_BATCH_REFUSED("GetBatchCommandsIndex"); }
int KLT_ServerEngine::IsBatchCommandExists(const char *, KLT_U32 *) { return KLT_BATCH_REFUSED("IsBatchCommandExists"); }
int KLT_ServerEngine::AddBatchCommandObj(const char *, KLT_ConfigObj *) { return KLT_BATCH_REFUSED("AddBatchCommandObj"); }
int KLT_ServerEngine::GetBatchCommandObj(const char *, KLT_ConfigObj **) { return KLT_BATCH_REFUSED("GetBatchCommandObj"); }
int KLT_ServerEngine::SetBatchCommandObj(const char *, KLT_ConfigObj *) { return KLT_BATCH_REFUSED("SetBatchCommandObj"); }
int KLT_ServerEngine::StartBatchCommand(const char *, KLT_ConfigObj **) { return KLT_BATCH_REFUSED("StartBatchCommand"); }
int KLT_ServerEngine::StopBatchCommand(const char *) { return KLT_BATCH_REFUSED("StopBatchCommand"); }
int KLT_ServerEngine::GetBatchCommandTasks(const char *, KLT_ConfigObj **) { return KLT_BATCH_REFUSED("GetBatchCommandTasks"); }
int KLT_ServerEngine::GetBatchCommandStatus(const char *, KLT_U32 *, KLT_U32 *, KLT_U32 *, KLT_U32 *, KLT_U32 *, KLT_U32 *)
{
    return KLT_BATCH_REFUSED("GetBatchCommandStatus");
}
int KLT_ServerEngine::DeleteBatchCommand(const char *) { return KLT_BATCH_REFUSED("DeleteBatchCommand"); }
int KLT_ServerEngine::DeleteAllBatchCommands() { return KLT_BATCH_REFUSED("DeleteAllBatchCommands"); }

// ---- disk space monitors -------------------------------------------------------------------

#define KLT_MONITOR_REFUSED(name) Refuse(name, "monitor runtimes have not landed in the server yet")

// Refused in the same way as the batch commands. The configuration can hold monitors all the same,
// and GetStatusEx goes on reporting their number.
int KLT_ServerEngine::GetSpaceMonitorListObj(KLT_ConfigObj **, KLT_U32) { return KLT_MONITOR_REFUSED("GetSpaceMonitorListObj"); }
int KLT_ServerEngine::GetSpaceMonitorsStatusObj(KLT_ConfigObj **) { return KLT_MONITOR_REFUSED("GetSpaceMonitorsStatusObj"); }
int KLT_ServerEngine::AddSpaceMonitorObj(KLT_ConfigObj *) { return KLT_MONITOR_REFUSED("AddSpaceMonitorObj"); }
int KLT_ServerEngine::SetSpaceMonitorObj(KLT_U32, KLT_ConfigObj *) { return KLT_MONITOR_REFUSED("SetSpaceMonitorObj"); }
int KLT_ServerEngine::GetSpaceMonitorObj(KLT_U32, KLT_U32, KLT_ConfigObj **) { return KLT_MONITOR_REFUSED("GetSpaceMonitorObj"); }
int KLT_ServerEngine::EnableSpaceMonitor(KLT_U32, KLT_U32) { return KLT_MONITOR_REFUSED("EnableSpaceMonitor"); }
int KLT_ServerEngine::EnableAllSpaceMonitors(KLT_U32, KLT_U32 *) { return KLT_MONITOR_REFUSED("EnableAllSpaceMonitors"); }
int KLT_ServerEngine::MoveSpaceMonitorUp(KLT_U32) { return KLT_MONITOR_REFUSED("MoveSpaceMonitorUp"); }
int KLT_ServerEngine::MoveSpaceMonitorDown(KLT_U32) { return KLT_MONITOR_REFUSED("MoveSpaceMonitorDown"); }
int KLT_ServerEngine::DeleteSpaceMonitor(KLT_U32) { return KLT_MONITOR_REFUSED("DeleteSpaceMonitor"); }
int KLT_ServerEngine::DeleteAllSpaceMonitors() { return KLT_MONITOR_REFUSED("DeleteAllSpaceMonitors"); }

// ---- server accounts -----------------------------------------------------------------------

int KLT_ServerEngine::GetUserListObj(KLT_ConfigObj **userListObj)
{
    // The account commands work through the account store alone and take no store lock, unlike the
    // profile and report commands above.
    KLT_ConfigObj *o = new KLT_ConfigObj("UserListObj");
    // Names, ids and permissions only: no hash leaves the server.
    for (const KLT_ServerAccount &a : m_core->Accounts().List()) {
        KLT_ConfigObj *u = o->AddConfigObj("User");
        u->AddField("UserName", a.name.c_str(), 0);
        u->AddField("UserId", a.id, 0);
        u->AddField("Permissions", a.permissions, 0);
    }
    *userListObj = o;
    return 1;
}

int KLT_ServerEngine::IsUserExists(const char *userName, KLT_U32 *status)
{
    *status = m_core->Accounts().Find(userName, nullptr);
    return 1;
}

int KLT_ServerEngine::AddUser(const char *userName, const char *password, KLT_U32 permissions, KLT_U32 *userId)
{
    // Permission bits outside KLT_PERM_ALL are dropped and do not cause a refusal, so an account
    // is never stored with a bit the server does not define.
    if (m_core->Accounts().AddUser(userName, password, permissions & KLT_PERM_ALL, userId))
        return 1;
    // The account store says only that it failed, so the name is looked up afterwards to find the
    // one cause that is logged. Any other cause gives a plain 0.
    return m_core->Accounts().Find(userName, nullptr) ? Refuse("AddUser", "the account exists") : 0;
}

int KLT_ServerEngine::GetUserObj(const char *userName, KLT_ConfigObj **userObj)
{
    KLT_ServerAccount a;
    if (!m_core->Accounts().Find(userName, &a))
        return 0;
    KLT_ConfigObj *u = new KLT_ConfigObj("UserObj");
    u->AddField("UserName", a.name.c_str(), 0);
    u->AddField("UserId", a.id, 0);
    u->AddField("Permissions", a.permissions, 0);
    *userObj = u;
    return 1;
}

int KLT_ServerEngine::SetUserObj(const char *userName, KLT_ConfigObj *userObj)
{
    KLT_U32 permissions = 0;
    // An object without the field changes nothing. Going on with the initial 0 would take all
    // permissions from the account.
    if (!userObj->GetField("Permissions", &permissions))
        return 0;
    // A password travels only through AddUser; SetUserObj changes the permissions.
    return m_core->Accounts().SetPermissions(userName, permissions & KLT_PERM_ALL);
}

int KLT_ServerEngine::MoveUserUp(const char *userName)
{
    // The second argument is the direction: 1 moves the account up, and 0, used in MoveUserDown,
    // moves it down.
    return m_core->Accounts().Move(userName, 1);
}

int KLT_ServerEngine::MoveUserDown(const char *userName)
{
    return m_core->Accounts().Move(userName, 0);
}

int KLT_ServerEngine::DeleteUser(const char *userName)
{
    // The result of the account store is the result of the command, here for one account and below
    // for all of them.
    return m_core->Accounts().Delete(userName);
}

int KLT_ServerEngine::DeleteAllUsers()
{
    return m_core->Accounts().DeleteAll();
}
