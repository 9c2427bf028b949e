// The server's shared state in the test's own process, held at chosen points through its seams:
// the log-on limiter under an injected clock, the password-check slots, and an import held
// after its check, or a report read held in its load, while another user works with the store.
#include "orvserver_fixture.h"
#include "orvserver_peers.h"
#include "report_store_fixture.h"
#include "test_child.h"

#include "KLT_Directory.h"
#include "KLT_OrvandiServer.h"
#include "KLT_ScanWalker.h"
#include "KLT_ServerCore.h"
#include "KLT_ProcessLog.h"
#include "KLT_ProcessOp.h"
#include "KLT_SizeCommand.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportView.h"
#include "KLT_SizeTree.h"
#include "KLT_SizeTreeWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr auto kOutsideEvent = std::chrono::seconds(60);

// A gate that a seam waits at until the test opens it; the test can wait until someone waits.
class Gate
{
public:
    void Arrive()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool WaitForArrivals(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kOutsideEvent, [&] { return m_waiting >= n; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    bool m_open = false;
};

// A capture of the reports that the test can wait on until one comes.
class AwaitedReports : public KLT_ReportCapture
{
public:
    void OnReport(const KLT_ReportMessage &message) override
    {
        KLT_ReportCapture::OnReport(message);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed.notify_all();
    }
    // Waits until a report at the level holds the fragment; false when none came.
    bool WaitFor(KLT_U32 level, const char *fragment)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kOutsideEvent, [&] { return Count(level, fragment) > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

std::string ReadText(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// A source's attempts are reserved before their check: with three allowed, a fourth waits while
// three are being checked, and goes ahead when one succeeds, or is refused when they fail.
// Failures lock the source for the lock time; below the limit they are forgotten a lock time
// after the last; a success clears its source.
TEST(LogonLimiter, ReservesASourcesAttemptsAndLocksItForTheLockTime)
{
    using Attempt = KLT_LogonLimiter::Attempt;
    auto now = KLT_LogonLimiter::Clock::time_point{} + std::chrono::hours(1);
    KLT_LogonLimiter limiter(3, 60, [&] { return now; });
    for (const char *name : {"a", "b", "c"})
        ASSERT_TRUE(limiter.Reserve({name, "10.0.0.1"}));
    EXPECT_FALSE(limiter.Reserve({"d", "10.0.0.1"}, 0)); // the address has three in flight
    EXPECT_TRUE(limiter.Reserve({"d", "10.0.0.2"}, 0));
    limiter.Succeeded({"d", "10.0.0.2"});
    auto fourth = std::async(std::launch::async, [&] { return limiter.Reserve({"d", "10.0.0.1"}); });
    ASSERT_TRUE(limiter.WaitForWaiting(1));
    limiter.Succeeded({"a", "10.0.0.1"}); // one of the three: the fourth goes ahead
    EXPECT_EQ(fourth.get(), 1);
    auto fifth = std::async(std::launch::async, [&] { return limiter.Reserve({"e", "10.0.0.1"}); });
    ASSERT_TRUE(limiter.WaitForWaiting(1));
    for (const char *name : {"b", "c", "d"})
        limiter.Failed({name, "10.0.0.1"});
    EXPECT_EQ(fifth.get(), 0); // three failures: locked
    const char *why = nullptr;
    EXPECT_FALSE(limiter.Reserve({"f", "10.0.0.1", true}, 60000, {}, &why)); // standing or not
    EXPECT_STREQ(why, "too many failed log-ons from this address, try later");
    now += std::chrono::seconds(59);
    EXPECT_FALSE(limiter.Reserve({"f", "10.0.0.1"}));
    now += std::chrono::seconds(1);
    for (int i = 0; i < 2; ++i) { // the lock has run out
        ASSERT_TRUE(limiter.Reserve({"g", "10.0.0.1"}));
        limiter.Failed({"g", "10.0.0.1"});
    }
    now += std::chrono::seconds(60); // two failures, then a lock time of quiet: forgotten
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(limiter.Reserve({"h", "10.0.0.1"}));
        limiter.Failed({"h", "10.0.0.1"});
    }
    ASSERT_TRUE(limiter.Reserve({"h", "10.0.0.1"}));
    limiter.Succeeded({"h", "10.0.0.1"}); // clears the address
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(limiter.Reserve(Attempt{"i" + std::to_string(i), "10.0.0.1"}, 0));
}

// Failures on one account name from many sources slow the name down and never lock it, for the
// sources that have failed: past the limit, one attempt at a time of such a source (an address
// that has failed, or any address of a network that has) gets its turn, limit of them per lock
// time, and one that comes early waits for its turn instead of being refused. An attempt from a
// source that has not failed goes at the normal pace, as does one from a source that has logged
// on to the account before; neither takes the name's turns, and their successes give the
// guessers nothing back. Unknown names are treated alike. Each guesser in a network of its own.
TEST(LogonLimiter, AGuessedNameIsSlowedForTheSourcesThatFailed)
{
    using Attempt = KLT_LogonLimiter::Attempt;
    using Clock = KLT_LogonLimiter::Clock;
    std::atomic<Clock::time_point> now{Clock::time_point{} + std::chrono::hours(1)};
    auto advance = [&](int seconds) { now.store(now.load() + std::chrono::seconds(seconds)); };
    KLT_LogonLimiter limiter(3, 60, [&] { return now.load(); }); // a turn every 20 s
    for (const char *name : {"victim", "nobody"}) {
        for (int i = 1; i <= 3; ++i) {
            const Attempt guess{name, "10." + std::to_string(i) + ".0.1"};
            ASSERT_TRUE(limiter.Reserve(guess, 0)) << name;
            limiter.Failed(guess);
        }
        const char *why = nullptr;
        EXPECT_FALSE(limiter.Reserve({name, "10.1.0.1"}, 0, {}, &why)) << name; // a guesser waits
        EXPECT_STREQ(why, "log-ons of this account are slowed down after failed ones, try later") << name;
        EXPECT_FALSE(limiter.Reserve({name, "10.1.0.2"}, 0)) << name; // and its network
        for (const Attempt &user : {Attempt{name, "10.9.0.1"}, Attempt{name, "10.9.1.1", true}}) {
            ASSERT_TRUE(limiter.Reserve(user, 0)) << name << " " << user.peer;
            ASSERT_TRUE(limiter.Reserve(user, 0)) << name << " " << user.peer; // a second at once
            limiter.Succeeded(user);
            limiter.Succeeded(user);
        }
        EXPECT_FALSE(limiter.Reserve({name, "10.1.0.2"}, 0)) << name;
        advance(20);
        const Attempt turn{name, "10.1.0.2"};
        ASSERT_TRUE(limiter.Reserve(turn, 0)) << name;
        EXPECT_FALSE(limiter.Reserve({name, "10.2.0.2"}, 0)) << name; // one at a time
        auto early = std::async(std::launch::async, [&] { return limiter.Reserve({name, "10.3.0.2"}); });
        ASSERT_TRUE(limiter.WaitForWaiting(1)) << name;
        limiter.Failed(turn);
        advance(20); // its turn: it is let in at the next end of an attempt at the latest
        const Attempt other{"other", "10.8.9.9"};
        ASSERT_TRUE(limiter.Reserve(other, 0)) << name;
        limiter.Withdrawn(other);
        EXPECT_EQ(early.get(), 1) << name;
        limiter.Failed({name, "10.3.0.2"});
        advance(60); // a lock time without failures: free again
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(limiter.Reserve(Attempt{name, "10." + std::to_string(i + 1) + ".0.1"}, 0)) << name;
    }
}

// Guessers from a fixed set of networks that each come back once their own failure is forgotten
// (a lock time later) stay held to a slowed name's turns for as long as it is guessed, up to an
// hour: they do not get a normal-pace attempt each every lock time. A network that never failed
// still goes at the normal pace.
TEST(LogonLimiter, NetworksThatGuessedASlowedNameStayHeldToItsTurns)
{
    using Attempt = KLT_LogonLimiter::Attempt;
    auto now = KLT_LogonLimiter::Clock::time_point{} + std::chrono::hours(1);
    KLT_LogonLimiter limiter(3, 60, [&] { return now; }); // a turn every 20 s
    auto guesser = [](int i) { return Attempt{"victim", "10." + std::to_string(i) + ".0.1"}; };
    for (int i = 1; i <= 6; ++i) {
        ASSERT_TRUE(limiter.Reserve(guesser(i), 0)) << i;
        limiter.Failed(guesser(i));
    }
    // The name stays slowed by a failure in each lock time; the guessers' own failures are
    // forgotten meanwhile.
    for (int round = 0; round < 3; ++round) {
        now += std::chrono::seconds(30);
        ASSERT_TRUE(limiter.Reserve(guesser(1), 0)) << round; // its turn
        limiter.Failed(guesser(1));
        now += std::chrono::seconds(31);
        ASSERT_TRUE(limiter.Reserve(guesser(2), 0)) << round; // the next turn
        limiter.Failed(guesser(2));
        const char *why = nullptr;
        for (int i = 3; i <= 6; ++i) {
            EXPECT_FALSE(limiter.Reserve(guesser(i), 0, {}, &why)) << round << " " << i;
            EXPECT_STREQ(why, "log-ons of this account are slowed down after failed ones, try later");
        }
        const Attempt user{"victim", "10.200." + std::to_string(round) + ".1"};
        ASSERT_TRUE(limiter.Reserve(user, 0)) << round;
        limiter.Succeeded(user);
    }
    // The user slips from an address it logged on from before: its neighbours without standing
    // are held to the name's turns for a lock time, as after any failure, not for the hour.
    const Attempt slip{"victim", "10.201.0.1", true};
    ASSERT_TRUE(limiter.Reserve(slip, 0));
    limiter.Failed(slip);
    now += std::chrono::seconds(30);
    ASSERT_TRUE(limiter.Reserve(guesser(1), 0)); // the name stays slowed
    limiter.Failed(guesser(1));
    now += std::chrono::seconds(31);
    ASSERT_TRUE(limiter.Reserve(guesser(2), 0)); // and its turn is taken
    limiter.Failed(guesser(2));
    const Attempt neighbour{"victim", "10.201.0.2"};
    EXPECT_TRUE(limiter.Reserve(neighbour, 0));
    limiter.Succeeded(neighbour);
    now += std::chrono::hours(1); // an hour without failures: forgotten
    for (int i = 2; i <= 4; ++i)
        EXPECT_TRUE(limiter.Reserve(guesser(i), 0)) << i;
}

// A source is an IPv4 address (also mapped into IPv6) or an IPv6 /64, as for connections:
// guesses from several addresses of one /64, or from one IPv4 address in both forms, lock the
// source as guesses from one address do; another address of its network (IPv4 /24, IPv6 /48) is
// slowed down with it, and one of another network stays free. Every guess names another account,
// so that only the source and the network count.
TEST(LogonLimiter, AddressesOfOneSourceShareItsLimitAndNetworksAreSlowed)
{
    enum Next
    {
        LOCKED,
        SLOWED,
        FREE,
    };
    struct Case
    {
        const char *what;
        std::vector<std::string> guesses; // from these addresses, one failure each
        const char *next;                 // the address of the next attempt
        Next expected;
    };
    const Case cases[] = {
        {"one IPv4 address", {"192.0.2.1", "192.0.2.1", "192.0.2.1"}, "192.0.2.1", LOCKED},
        {"an IPv4 address also mapped into IPv6", {"192.0.2.1", "::ffff:192.0.2.1", "192.0.2.1"}, "::ffff:192.0.2.1",
         LOCKED},
        {"addresses of one /64", {"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2:ffff:ffff:ffff:ffff"},
         "2001:db8:1:2:abcd::7", LOCKED},
        {"another IPv4 address of the /24", {"192.0.2.1", "192.0.2.1", "192.0.2.1"}, "192.0.2.2", SLOWED},
        {"addresses rotating in a /24", {"192.0.2.1", "192.0.2.2", "192.0.2.3"}, "192.0.2.4", SLOWED},
        {"another /64 of the /48", {"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2::3"}, "2001:db8:1:3::1",
         SLOWED},
        {"another /24", {"192.0.2.1", "192.0.2.1", "192.0.2.1"}, "192.0.3.1", FREE},
        {"another /48", {"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2::3"}, "2001:db8:2:2::1", FREE},
    };
    for (const Case &c : cases) {
        const auto now = KLT_LogonLimiter::Clock::time_point{} + std::chrono::hours(1);
        KLT_LogonLimiter limiter(3, 60, [&] { return now; });
        int n = 0;
        for (const std::string &address : c.guesses) {
            const KLT_LogonLimiter::Attempt guess{"guess-" + std::to_string(++n), address};
            ASSERT_TRUE(limiter.Reserve(guess, 0)) << c.what << ": " << address;
            limiter.Failed(guess);
        }
        const char *why = "";
        const int got = limiter.Reserve({"next", c.next}, 0, {}, &why);
        EXPECT_EQ(got, c.expected == FREE ? 1 : 0) << c.what;
        if (c.expected != FREE) {
            EXPECT_STREQ(why, c.expected == LOCKED ? "too many failed log-ons from this address, try later"
                                                   : "log-ons from this network are slowed down after failed ones, "
                                                     "try later")
                << c.what;
        }
    }
}

// Where accounts have logged on from is kept per account: another account's log-ons from ever-new
// addresses cannot push a user's address out, an account keeps only its latest sources, and an
// address counts by its source (an IPv6 peer by its /64).
TEST(LogonStanding, EachAccountKeepsItsOwnLatestSources)
{
    const std::uint32_t user = 1, other = 2;
    KLT_LogonStanding standing;
    standing.Remember(user, "2001:db8:1:2::1");
    standing.Remember(other, "2001:db8:1:2::1");
    for (int i = 0; i < 1000; ++i)
        standing.Remember(other, "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
    EXPECT_TRUE(standing.Has(user, "2001:db8:1:2::ffff"));
    EXPECT_EQ(standing.AccountsAt("2001:db8:1:2::7"), std::vector<std::uint32_t>{user});
    EXPECT_FALSE(standing.Has(other, "2001:db8:1:2::1"));
    EXPECT_FALSE(standing.Has(user, "2001:db8:1:3::1"));
    const size_t kept = KLT_LogonStanding::kSourcesPerAccount;
    EXPECT_TRUE(standing.Has(other, "10.0.3." + std::to_string(249 - (kept - 1))));
    EXPECT_FALSE(standing.Has(other, "10.0.3." + std::to_string(249 - kept)));
    EXPECT_TRUE(standing.AccountsAt("10.0.0.0").empty());
    standing.Remember(other, "10.0.3." + std::to_string(249 - (kept - 1))); // the latest again
    standing.Remember(other, "10.0.9.9");
    EXPECT_TRUE(standing.Has(other, "10.0.3." + std::to_string(249 - (kept - 1))));
    standing.Remember(user, "10.0.9.9");
    EXPECT_EQ(standing.AccountsAt("10.0.9.9"), (std::vector<std::uint32_t>{other, user}));
}

// Where accounts have logged on from outlives a restart: a standing kept in a file is read back
// whole, the file is the server's alone (0600), and a line cut short (a write that broke off) is
// left out.
TEST(LogonStanding, IsKeptAcrossARestart)
{
    char tmpl[] = "/tmp/orv-standing-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl), path = dir + "/logon-standing";
    {
        KLT_LogonStanding standing;
        standing.Keep(path);
        standing.Remember(1, "2001:db8:1:2::1");
        standing.Remember(1, "10.0.0.1");
        standing.Remember(2, "10.0.0.2");
    }
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    KLT_LogonStanding again;
    again.Keep(path);
    EXPECT_TRUE(again.Has(1, "2001:db8:1:2::5"));
    EXPECT_TRUE(again.Has(1, "10.0.0.1"));
    EXPECT_TRUE(again.Has(2, "10.0.0.2"));
    EXPECT_FALSE(again.Has(2, "10.0.0.1"));
    std::ofstream(path, std::ios::app) << "3\t10.0.0.3";
    KLT_LogonStanding cut;
    cut.Keep(path);
    EXPECT_TRUE(cut.Has(2, "10.0.0.2"));
    EXPECT_FALSE(cut.Has(3, "10.0.0.3"));
    // A file of the first form names its accounts: read by the ids the names have now, and
    // written again by id.
    std::ofstream(path) << "orvserver log-on standing 1\nuser\t10.0.0.1\ngone\t10.0.0.4\n";
    KLT_LogonStanding named;
    named.Keep(path, {{"user", 7}});
    EXPECT_TRUE(named.Has(7, "10.0.0.1"));
    EXPECT_EQ(named.AccountsAt("10.0.0.4"), std::vector<std::uint32_t>{});
    EXPECT_EQ(ReadText(path), "orvserver log-on standing 2\n7\t10.0.0.1\n");
    fs::remove_all(dir);
}

// Standing ends with its account: told the accounts that exist, the standing of the others is
// forgotten, also in the file, and a log-on that ends after its account was deleted leaves none.
TEST(LogonStanding, EndsWithItsAccount)
{
    char tmpl[] = "/tmp/orv-standing-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl), path = dir + "/logon-standing";
    KLT_LogonStanding standing;
    standing.Keep(path);
    standing.Remember(1, "10.0.0.1");
    standing.Remember(2, "10.0.0.1");
    standing.Remember(2, "10.0.0.2");
    standing.Retain({{"user", 1}});
    EXPECT_EQ(standing.AccountsAt("10.0.0.1"), std::vector<std::uint32_t>{1});
    EXPECT_TRUE(standing.AccountsAt("10.0.0.2").empty());
    standing.Remember(2, "10.0.0.3");
    EXPECT_FALSE(standing.Has(2, "10.0.0.3"));
    KLT_LogonStanding again;
    again.Keep(path);
    EXPECT_TRUE(again.Has(1, "10.0.0.1"));
    EXPECT_FALSE(again.Has(2, "10.0.0.1"));
    fs::remove_all(dir);
}

// A standing file that is not the server's own plain file is not read, and a start never waits
// on it nor reads without end: a FIFO, links (to a valid file, to an endless one), a file of
// another user, one beyond the bounds. The next log-on writes a new file in its place, and no
// file a link names is written.
TEST(LogonStanding, OnlyItsOwnPlainFileIsReadAndWritten)
{
    char tmpl[] = "/tmp/orv-standing-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl), path = dir + "/logon-standing", valid = dir + "/valid";
    {
        KLT_LogonStanding standing;
        standing.Keep(valid);
        standing.Remember(1, "10.0.0.1");
    }
    const std::string valid_text = ReadText(valid);
    const std::function<bool()> damages[] = {
        [&] { return ::mkfifo(path.c_str(), 0600) == 0; },
        [&] { return ::symlink(valid.c_str(), path.c_str()) == 0; },
        [&] { return ::symlink("/dev/zero", path.c_str()) == 0; },
        [&] {
            std::ofstream(path) << valid_text << std::string(10 << 20, 'a') << "\n";
            return true;
        },
        [&] {
            std::ofstream(path) << valid_text;
            return ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
        },
    };
    for (size_t i = 0; i < std::size(damages); ++i) {
        SCOPED_TRACE(i);
        fs::remove(path);
        if (!damages[i]())
            continue; // not root: no file of another user
        KLT_LogonStanding standing;
        standing.Keep(path);
        EXPECT_FALSE(standing.Has(1, "10.0.0.1"));
        standing.Remember(2, "10.0.0.2");
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(ReadText(valid), valid_text);
        KLT_LogonStanding again;
        again.Keep(path);
        EXPECT_TRUE(again.Has(2, "10.0.0.2"));
    }
    // A file linked where the old writer put its new text is left as it was.
    fs::remove(path);
    ASSERT_EQ(::link(valid.c_str(), (path + ".new").c_str()), 0);
    KLT_LogonStanding standing;
    standing.Keep(path);
    standing.Remember(2, "10.0.0.2");
    EXPECT_EQ(ReadText(valid), valid_text);
    fs::remove_all(dir);
}

// Checks from one source wait for each other: while a check from an address is held, a check
// from another address of its /64 (or from its IPv4 address in the other form) waits, and one
// from elsewhere gets the other slot.
TEST(ServerAccounts, ChecksFromOneSourceWaitForEachOther)
{
    char tmpl[] = "/tmp/orv-accounts-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    KLT_ServerAccounts accounts(dir + "/accounts", "min");
    ASSERT_TRUE(accounts.AddUser("reader", "reader secret", KLT_PERM_READ, nullptr));
    const std::pair<const char *, const char *> sources[] = {
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff::2"},
        {"192.0.2.1", "::ffff:192.0.2.1"},
    };
    for (const auto &source : sources) {
        Gate gate; // holds "first"
        accounts.SetVerifyHook([&](const char *name) {
            if (std::string(name) != "reader")
                gate.Arrive();
        });
        auto first = std::async(std::launch::async, [&] { return accounts.Verify("first", "guess", source.first, false, nullptr); });
        ASSERT_TRUE(gate.WaitForArrivals(1)) << source.first;
        auto second =
            std::async(std::launch::async, [&] { return accounts.Verify("second", "guess", source.second, false, nullptr); });
        EXPECT_TRUE(accounts.Checks().WaitForWaiting(1)) << source.second;
        auto other = std::async(std::launch::async, [&] {
            KLT_ServerAccount a;
            return accounts.Verify("reader", "reader secret", "2001:db8:9::1", false, &a);
        });
        EXPECT_EQ(other.wait_for(kOutsideEvent), std::future_status::ready) << source.second;
        gate.Open();
        EXPECT_EQ(other.get(), 1);
        EXPECT_EQ(first.get(), 0);
        EXPECT_EQ(second.get(), 0);
    }
    accounts.SetVerifyHook(nullptr);
    fs::remove_all(dir);
}

// While checks of one account (or from one address) are under way, a log-on of another account
// from another address gets its check at once.
TEST(ServerAccounts, ChecksOfOneAccountDoNotHoldUpOthers)
{
    char tmpl[] = "/tmp/orv-accounts-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    KLT_ServerAccounts accounts(dir + "/accounts", "min");
    ASSERT_TRUE(accounts.AddUser("admin", "admin secret", KLT_PERM_ALL, nullptr));
    ASSERT_TRUE(accounts.AddUser("reader", "reader secret", KLT_PERM_READ, nullptr));
    Gate gate;
    accounts.SetVerifyHook([&](const char *name) {
        if (std::string(name) == "admin")
            gate.Arrive();
    });
    std::vector<std::future<int>> attacks;
    for (int i = 0; i < 4; ++i)
        attacks.push_back(std::async(std::launch::async, [&, i] {
            return accounts.Verify("admin", "guess", "10.0.0." + std::to_string(i + 1), false, nullptr);
        }));
    ASSERT_TRUE(gate.WaitForArrivals(1));
    auto other = std::async(std::launch::async, [&] {
        KLT_ServerAccount a;
        return accounts.Verify("reader", "reader secret", "10.0.1.1", false, &a);
    });
    ASSERT_EQ(other.wait_for(kOutsideEvent), std::future_status::ready);
    EXPECT_EQ(other.get(), 1);
    gate.Open();
    for (auto &a : attacks)
        EXPECT_EQ(a.get(), 0);
    fs::remove_all(dir);
}

// A log-on of a name that has no account waits for its turn as a check does: with every slot
// held it waits. Once it has its turn it takes no slot: while it is being answered (held here in
// the seam), a check of an account from another address takes the slot that came free. Two
// slots, one held by the test.
TEST(ServerAccounts, AnUnknownNameTakesItsTurnButNoSlot)
{
    char tmpl[] = "/tmp/orv-accounts-XXXXXX";
    std::string dir = ::mkdtemp(tmpl);
    KLT_ServerAccounts accounts(dir + "/accounts", "min");
    ASSERT_TRUE(accounts.AddUser("reader", "reader secret", KLT_PERM_READ, nullptr));
    Gate gate; // holds "nobody"
    accounts.SetVerifyHook([&](const char *name) {
        if (std::string(name) == "nobody")
            gate.Arrive();
    });
    ASSERT_TRUE(accounts.Checks().Enter("test 1", "held 1"));
    ASSERT_TRUE(accounts.Checks().Enter("test 2", "held 2"));
    auto unknown = std::async(std::launch::async, [&] { return accounts.Verify("nobody", "guess", "10.0.0.1", false, nullptr); });
    ASSERT_TRUE(accounts.Checks().WaitForWaiting(1));
    accounts.Checks().Leave("test 2", "held 2");
    ASSERT_TRUE(gate.WaitForArrivals(1));
    auto reader = std::async(std::launch::async, [&] {
        KLT_ServerAccount a;
        return accounts.Verify("reader", "reader secret", "10.0.1.1", false, &a);
    });
    EXPECT_EQ(reader.wait_for(kOutsideEvent), std::future_status::ready);
    gate.Open();
    EXPECT_EQ(reader.get(), 1);
    EXPECT_EQ(unknown.get(), 0);
    accounts.Checks().Leave("test 1", "held 1");
    accounts.SetVerifyHook(nullptr);
    fs::remove_all(dir);
}

namespace {

// Checks that arrive one after another while the queue's one slot is held, from their sources,
// each leaving with its result; the checks marked gone have their stop requested once the first
// stop_at of all have arrived (by default all), before the others arrive. The order in which
// they got the slot once it was let go.
struct Arrival
{
    std::string source;
    std::string name;
    bool standing = false;
    KLT_CheckQueue::Result result = KLT_CheckQueue::Result::NOT_CHECKED;
    bool gone = false;
};

std::vector<std::string> CheckOrder(KLT_CheckQueue &checks, const std::vector<Arrival> &arrivals,
                                    size_t stop_at = SIZE_MAX)
{
    std::stop_source stopped;
    std::mutex mutex;
    std::vector<std::string> order;
    std::vector<std::future<int>> waiting;
    int gone = 0, left = 0; // marked gone; stopped and out of the queue
    EXPECT_TRUE(checks.Enter("held", "held"));
    auto stop = [&] {
        stopped.request_stop();
        left = gone;
        EXPECT_TRUE(checks.WaitForWaiting(static_cast<int>(waiting.size()) - left));
    };
    for (const Arrival &a : arrivals) {
        if (waiting.size() == stop_at)
            stop();
        gone += a.gone ? 1 : 0;
        waiting.push_back(std::async(std::launch::async, [&, a] {
            const std::stop_token token = a.gone ? stopped.get_token() : std::stop_token{};
            if (!checks.Enter(a.source, a.name, a.standing, token))
                return 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(a.name);
            }
            checks.Leave(a.source, a.name, a.result);
            return 1;
        }));
        if (stopped.stop_requested())
            left = gone;
        EXPECT_TRUE(checks.WaitForWaiting(static_cast<int>(waiting.size()) - left)) << a.name;
    }
    if (!stopped.stop_requested())
        stop();
    checks.Leave("held", "held");
    for (size_t i = 0; i < waiting.size(); ++i)
        EXPECT_EQ(waiting[i].get(), arrivals[i].gone ? 0 : 1) << arrivals[i].name;
    return order;
}

} // namespace

// Checks are taken in turn across sources, with one slot held while they come. A source that
// queued three checks before another source queued one gets one of them in first, then the
// other source's, then the rest of its own; a waiting check whose stop is requested leaves the
// queue at once. Sources keep their turns: in the next round, the source checked longest ago
// goes first and the one checked last goes last, whatever their order of arrival; a source
// never checked takes its turn as if checked when its check came.
TEST(CheckQueue, SourcesTakeTurnsAndAStoppedCheckLeaves)
{
    KLT_CheckQueue checks(1);
    Arrival gone{"gone", "d"};
    gone.gone = true;
    EXPECT_EQ(CheckOrder(checks, {{"flood", "a"}, {"flood", "b"}, {"flood", "c"}, gone, {"new", "e"}}),
              (std::vector<std::string>{"a", "e", "b", "c"}));
    EXPECT_EQ(CheckOrder(checks, {{"flood", "f"}, {"new", "g"}, {"fresh", "h"}, {"flood", "i"}}),
              (std::vector<std::string>{"g", "f", "h", "i"}));
}

// A flood whose every check comes from a new source: a source never checked does not go before a
// user whose source was checked before, however many new sources come; the addresses of one
// network (IPv4 /24, IPv6 /48) take one turn between them, so that a source of another network
// waits for one of their checks however many of them came first; and a check from a source
// that has logged on to its account before goes before every other that waits, sources that
// came first and sources checked longer ago among them.
TEST(CheckQueue, ChecksOfEverNewSourcesDoNotGoFirst)
{
    using Result = KLT_CheckQueue::Result;
    KLT_CheckQueue checks(1);
    for (const char *source : {"other", "user"}) {
        ASSERT_TRUE(checks.Enter(source, source));
        checks.Leave(source, source, Result::PASSED);
    }
    std::vector<Arrival> flood;
    for (int i = 0; i < 20; ++i) {
        const std::string source = "new " + std::to_string(i);
        flood.push_back({source, source, false, Result::FAILED});
        if (i == 0)
            flood.push_back({"user", "user"});
    }
    std::vector<std::string> order = CheckOrder(checks, flood);
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "user");
    for (const char *network : {"192.0.2.%d", "2001:db8:1:%x::1"}) {
        std::vector<Arrival> rotating;
        for (int i = 1; i <= 10; ++i) {
            char address[64];
            std::snprintf(address, sizeof address, network, i);
            rotating.push_back({address, address});
        }
        const std::string neighbour = network[0] == '1' ? "192.0.3.1" : "2001:db8:2::1";
        rotating.push_back({neighbour, neighbour});
        order = CheckOrder(checks, rotating);
        ASSERT_EQ(order.size(), 11u) << network;
        EXPECT_EQ(order[1], neighbour) << network;
    }
    EXPECT_EQ(CheckOrder(checks, {{"new 20", "new 20"}, {"other", "other"}, {"user", "user", true}}),
              (std::vector<std::string>{"user", "other", "new 20"}));
}

// A source with standing whose own last check failed goes as its network would, not first:
// accounts whose users send wrong passwords from the addresses they logged on from do not hold
// up the first log-on of another user; a check that passes gives the standing back. Each source
// in a network of its own.
TEST(CheckQueue, StandingWhoseLastCheckFailedDoesNotGoFirst)
{
    using Result = KLT_CheckQueue::Result;
    KLT_CheckQueue checks(1);
    for (const char *source : {"10.1.0.1", "10.2.0.1"}) {
        ASSERT_TRUE(checks.Enter(source, source, true));
        checks.Leave(source, source, Result::FAILED);
    }
    EXPECT_EQ(CheckOrder(checks, {{"10.1.0.1", "insider 1", true, Result::FAILED},
                                  {"10.2.0.1", "insider 2", true, Result::PASSED},
                                  {"192.0.2.1", "new"}}),
              (std::vector<std::string>{"new", "insider 1", "insider 2"}));
    EXPECT_EQ(CheckOrder(checks, {{"10.1.0.1", "insider 1", true}, {"192.0.3.1", "new 2"},
                                  {"10.2.0.1", "insider 2", true}}),
              (std::vector<std::string>{"insider 2", "new 2", "insider 1"}));
}

// A source whose last check passed goes before one whose last check failed, even when that one
// was checked longer ago; a check that was not made leaves the standing as it was.
TEST(CheckQueue, ASourceWhoseLastCheckPassedGoesBeforeFailingOnes)
{
    using Result = KLT_CheckQueue::Result;
    KLT_CheckQueue checks(1);
    for (auto [source, result] : {std::pair{"flood 1", Result::FAILED}, std::pair{"flood 2", Result::FAILED},
                                  std::pair{"user", Result::PASSED}, std::pair{"user", Result::NOT_CHECKED}}) {
        ASSERT_TRUE(checks.Enter(source, "x"));
        checks.Leave(source, "x", result);
    }
    std::mutex mutex;
    std::vector<std::string> order;
    ASSERT_TRUE(checks.Enter("held", "held"));
    std::vector<std::future<void>> waiting;
    for (const char *source : {"flood 1", "flood 2", "user"}) {
        waiting.push_back(std::async(std::launch::async, [&, source] {
            ASSERT_TRUE(checks.Enter(source, source));
            {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(source);
            }
            checks.Leave(source, source, Result::FAILED);
        }));
        ASSERT_TRUE(checks.WaitForWaiting(static_cast<int>(waiting.size())));
    }
    checks.Leave("held", "held");
    for (auto &w : waiting)
        w.get();
    EXPECT_EQ(order, (std::vector<std::string>{"user", "flood 1", "flood 2"}));
}

// A user who tries again keeps the turn of its first try: its check was stopped (its connection
// displaced) while networks seen once came, and when it comes back it goes before every one of
// them, also before those that came after its first try and before it came back.
TEST(CheckQueue, ANetworkThatComesBackKeepsItsTurn)
{
    KLT_CheckQueue checks(1);
    Arrival first{"192.0.2.1", "first try"};
    first.gone = true;
    std::vector<Arrival> arrivals{first};
    for (int i = 1; i <= 6; ++i) {
        const std::string network = "10." + std::to_string(i) + ".0.1";
        arrivals.push_back({network, network});
    }
    arrivals.push_back({"192.0.2.1", "again"});
    const std::vector<std::string> order = CheckOrder(checks, arrivals, 4);
    ASSERT_EQ(order.size(), 7u);
    EXPECT_EQ(order.front(), "again");
}

namespace {

// Checks on threads of their own through a queue of one slot: each, once it has its turn, is told
// to the test and keeps the slot until the test lets it go; the test drives who comes back.
class HeldChecks
{
public:
    explicit HeldChecks(KLT_CheckQueue &checks) : m_checks(checks) {}
    ~HeldChecks()
    {
        m_stop.request_stop();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_letGo = m_started;
        }
        m_changed.notify_all();
        m_threads.clear(); // joined
    }
    // A check of the name from the source; its turn counts when the queue holds `waiting` checks.
    void Start(const std::string &source, const std::string &name, bool standing, int waiting)
    {
        const int me = m_started++;
        m_threads.emplace_back([this, source, name, standing, me] {
            if (!m_checks.Enter(source, name, standing, m_stop.get_token()))
                return;
            std::unique_lock<std::mutex> lock(m_mutex);
            m_turns.push_back({name, me});
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_letGo > me || m_let.count(me); });
            lock.unlock();
            m_checks.Leave(source, name, KLT_CheckQueue::Result::PASSED);
        });
        EXPECT_TRUE(m_checks.WaitForWaiting(waiting)) << name;
    }
    // The name of the next check that had its turn, once it has it.
    std::string Next()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, kOutsideEvent, [&] { return m_turns.size() > m_told; }))
            return "(none)";
        m_current = m_turns[m_told].second;
        return m_turns[m_told++].first;
    }
    // Lets the check told last go.
    void LetGo()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_let.insert(m_current);
        }
        m_changed.notify_all();
    }

private:
    KLT_CheckQueue &m_checks;
    std::stop_source m_stop;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, int>> m_turns;
    size_t m_told = 0;
    int m_started = 0, m_current = -1, m_letGo = 0;
    std::set<int> m_let;
    std::vector<std::jthread> m_threads;
};

} // namespace

// Accounts that have logged on before (standing) log on again and again, each as soon as its
// check has ended, while newcomers (first log-ons from networks never seen) wait: the checks
// with standing and the others take every other turn, so that each newcomer waits for at most
// one check with standing per check before it, however many accounts cycle; and a known account
// waits for at most one check of the newcomers. One slot; each account and newcomer from a
// network of its own, the newcomers queued after the accounts. The turns, in order.
TEST(CheckQueue, KnownAccountsCyclingShareTheTurnsWithNewcomers)
{
    const struct
    {
        int known, newcomers;
        const char *turns; // known accounts k0, k1, ...; newcomers n0, n1, ...
    } rows[] = {
        {0, 3, "n0 n1 n2"},
        {1, 1, "k0 n0 k0 k0"},
        {1, 3, "k0 n0 k0 n1 k0 n2 k0"},
        {4, 1, "k0 n0 k1 k2 k3 k0"},
        {4, 3, "k0 n0 k1 n1 k2 n2 k3 k0 k1"},
        {60, 2, "k0 n0 k1 n1 k2 k3 k4"},
    };
    for (const auto &row : rows) {
        KLT_CheckQueue checks(1);
        ASSERT_TRUE(checks.Enter("held", "held"));
        std::map<std::string, std::string> source_of;
        {
            HeldChecks held(checks);
            int waiting = 0;
            for (int i = 0; i < row.known; ++i) {
                const std::string name = "k" + std::to_string(i), source = "10.1." + std::to_string(i) + ".1";
                source_of[name] = source;
                held.Start(source, name, true, ++waiting);
            }
            for (int i = 0; i < row.newcomers; ++i) {
                const std::string name = "n" + std::to_string(i);
                held.Start("10.2." + std::to_string(i) + ".1", name, false, ++waiting);
            }
            checks.Leave("held", "held");
            std::string turns;
            for (size_t told = 0; told < std::string(row.turns).size(); told = turns.size()) {
                const std::string name = held.Next();
                turns += (turns.empty() ? "" : " ") + name;
                if (name[0] == 'k') // it comes back at once, before its check has ended
                    held.Start(source_of[name], name, true, waiting);
                else
                    --waiting;
                held.LetGo();
            }
            EXPECT_EQ(turns, row.turns) << row.known << " known, " << row.newcomers << " newcomers";
        }
    }
}

// A file written in place (truncated, then written, as a redirect or an editor does) may be
// found not whole: such a read is not taken and the accounts read before hold, until the file
// is whole again or has stood still as it is. Under a clock that stands still, and a hook in the
// read that changes the file as it is read.
TEST(ServerAccounts, AFileWrittenInPlaceIsTakenOnlyWhole)
{
    char tmpl[] = "/tmp/orv-accounts-XXXXXX";
    const std::string dir = ::mkdtemp(tmpl), path = dir + "/accounts";
    KLT_ReportCapture quiet;
    using Clock = std::chrono::steady_clock;
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    KLT_ServerAccounts accounts(path, "min");
    accounts.SetClock([&] { return now; });
    ASSERT_TRUE(accounts.AddUser("admin", "admin secret", KLT_PERM_ALL, nullptr));
    std::string whole;
    {
        std::ifstream in(path);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string demoted = whole; // the same account with read only
    demoted.replace(demoted.find("Permissions\t15"), 14, "Permissions\t1");
    // Each write leaves a modification time of its own, as writes apart in time do.
    time_t stamp = 1000;
    auto write_in_place = [&](const std::string &text) {
        std::ofstream(path, std::ios::trunc) << text;
        const timespec times[2] = {{0, UTIME_OMIT}, {++stamp, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    auto permissions = [&] {
        KLT_ServerAccount a;
        return accounts.Find("admin", &a) ? static_cast<int>(a.permissions) : -1;
    };
    struct Case
    {
        const char *what;
        std::string during; // written while the file is read
        std::string after;  // what the file holds when the read is over
    };
    const Case cases[] = {
        {"emptied", "", ""},
        {"half written", whole.substr(0, whole.size() / 2), whole.substr(0, whole.size() / 2)},
        {"rewritten while read", demoted, demoted},
    };
    for (const Case &c : cases) {
        write_in_place(whole);
        ASSERT_EQ(permissions(), KLT_PERM_ALL) << c.what;
        write_in_place(whole); // read again at the next look-up, which the hook enters
        bool once = true;
        accounts.SetReadHook([&] {
            if (std::exchange(once, false))
                write_in_place(c.during);
        });
        EXPECT_EQ(permissions(), KLT_PERM_ALL) << c.what;
        EXPECT_FALSE(once) << c.what;
        accounts.SetReadHook(nullptr);
        EXPECT_EQ(permissions(), c.after == demoted ? KLT_PERM_READ : KLT_PERM_ALL) << c.what;
        write_in_place(whole);
        EXPECT_EQ(permissions(), KLT_PERM_ALL) << c.what;
    }
    // A file that stays broken counts once it has stood still.
    write_in_place("KLTCFG 1 orv-config\n");
    EXPECT_EQ(permissions(), KLT_PERM_ALL);
    now += KLT_ServerAccounts::kStill;
    EXPECT_EQ(permissions(), -1);
    fs::remove_all(dir);
}

// An accounts file that cannot be read as one holds no account, at once: replaced by a FIFO that
// no writer opens, by a directory or by a symbolic link to a copy of itself, nothing logs on
// and no change writes over it.
TEST(ServerAccounts, AnAccountsFileThatCannotBeReadHoldsNoAccount)
{
    struct Case
    {
        const char *what;
        std::function<void(const std::string &)> replace;
        mode_t type;
    };
    const Case cases[] = {
        {"a FIFO", [](const std::string &path) { ::mkfifo(path.c_str(), 0600); }, S_IFIFO},
        {"a directory", [](const std::string &path) { fs::create_directory(path); }, S_IFDIR},
        {"a link to a copy", [](const std::string &path) { fs::create_symlink(path + ".copy", path); }, S_IFLNK},
    };
    for (const Case &c : cases) {
        char tmpl[] = "/tmp/orv-accounts-XXXXXX";
        const std::string dir = ::mkdtemp(tmpl), path = dir + "/accounts";
        KLT_ServerAccounts accounts(path, "min");
        ASSERT_TRUE(accounts.AddUser("admin", "admin secret", KLT_PERM_ALL, nullptr)) << c.what;
        ASSERT_TRUE(accounts.Find("admin", nullptr)) << c.what;
        fs::copy_file(path, path + ".copy");
        fs::remove(path);
        c.replace(path);
        auto found = std::async(std::launch::async, [&] { return accounts.Find("admin", nullptr); });
        auto added = std::async(std::launch::async, [&] { return accounts.AddUser("new", "new pass", 1, nullptr); });
        EXPECT_EQ(found.wait_for(kOutsideEvent), std::future_status::ready) << c.what;
        EXPECT_EQ(added.wait_for(kOutsideEvent), std::future_status::ready) << c.what;
        if (c.type == S_IFIFO) {
            // Whatever still waits for a writer gets one that goes at once, and then no file.
            const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
            fs::remove(path);
            ::close(writer);
        }
        EXPECT_EQ(found.get(), 0) << c.what;
        EXPECT_EQ(added.get(), 0) << c.what;
        struct stat st {};
        if (c.type != S_IFIFO) {
            EXPECT_EQ(::lstat(path.c_str(), &st), 0) << c.what;
            EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.what;
        }
        fs::remove_all(dir);
    }
}

// The server's directory is taken only when it is its user's own and closed to others, and so
// is the way to it: another user who may write there could put an accounts file, its lock or a
// server.cfg of their own, and one who may write to a directory on the way (without the sticky
// bit that keeps them to their own names), or owns it, a directory of theirs in its place.
TEST(ServerOptions, TheDirectoryMustBeTheServersOwn)
{
    struct Case
    {
        const char *what;
        mode_t mode;
        uid_t owner;
        bool taken;
        mode_t parent_mode = 0700;
        uid_t parent_owner = ::geteuid();
    };
    const uid_t me = ::geteuid();
    const Case cases[] = {
        {"its user's own", 0700, me, true},
        {"writable by its group", 0770, me, false},
        {"writable by everyone", 0777, me, false},
        {"another user's", 0700, 65534, false}, // given away only by root
        {"in a parent others may write to", 0700, me, false, 0777},
        {"in a sticky parent others may write to", 0700, me, true, 01777},
        {"in another user's parent", 0700, me, false, 0755, 65534},
    };
    for (const Case &c : cases) {
        if ((c.owner != me || c.parent_owner != me) && me != 0)
            continue;
        char tmpl[] = "/tmp/orv-options-XXXXXX";
        const std::string root = ::mkdtemp(tmpl), dir = root + "/server";
        fs::create_directory(dir);
        ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0) << c.what;
        ASSERT_EQ(::chown(dir.c_str(), c.owner, static_cast<gid_t>(-1)), 0) << c.what;
        ASSERT_EQ(::chmod(root.c_str(), c.parent_mode), 0) << c.what;
        ASSERT_EQ(::chown(root.c_str(), c.parent_owner, static_cast<gid_t>(-1)), 0) << c.what;
        KLT_ServerOptions options;
        options.config_dir = dir;
        std::string message;
        EXPECT_EQ(KLT_LoadServerOptions(&options, &message), c.taken ? 1 : 0) << c.what << ": " << message;
        fs::remove_all(root);
    }
}

// A server core that counts the connections it was told have ended their handshake, and those
// it was told have closed.
class CountingCore : public KLT_ServerCore
{
public:
    using KLT_ServerCore::KLT_ServerCore;
    int ConnectEvent(KLT_NetServerAgent *agent) override
    {
        int result = KLT_ServerCore::ConnectEvent(agent);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_connected;
        m_changed.notify_all();
        return result;
    }
    // Waits until n connections have ended their handshake; 0 when they do not.
    bool WaitForConnected(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kOutsideEvent, [&] { return m_connected >= n; });
    }
    int DisconnectEvent(KLT_U32 connection) override
    {
        int result = KLT_ServerCore::DisconnectEvent(connection);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_closed;
        m_changed.notify_all();
        return result;
    }
    // Waits until n connections have closed (their slots free); 0 when they do not.
    bool WaitForClosed(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kOutsideEvent, [&] { return m_closed >= n; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_connected = 0, m_closed = 0;
};

// A server core with its command server in this process, on a free port, with the account
// "admin" (all permissions), and unless set otherwise two password checks at once; clients
// connect to it and log on.
class CoreServer
{
public:
    // With a clock, the command server's rates run on it.
    explicit CoreServer(const std::string &extra_config = "",
                        std::function<std::chrono::steady_clock::time_point()> clock = {})
    {
        char tmpl[] = "/tmp/orv-core-XXXXXX";
        m_root = ::mkdtemp(tmpl);
        fs::create_directories(m_root + "/server");
        fs::permissions(m_root + "/server", fs::perms::owner_all);
        std::ofstream(m_root + "/server/server.cfg")
            << "KLTCFG 1 orv-config\nO\tServer\nF\tHashStrength\tmin\n" << extra_config
            << "F\tPasswordChecks\t2\nE\n";
        KLT_ServerOptions options;
        options.config_dir = m_root + "/server";
        std::string message;
        EXPECT_TRUE(KLT_LoadServerOptions(&options, &message)) << message;
        ::setenv("XDG_CONFIG_HOME", options.config_dir.c_str(), 1);
        core = std::make_unique<CountingCore>(options);
        EXPECT_TRUE(core->Init(&message)) << message;
        EXPECT_TRUE(core->Accounts().AddUser("admin", "admin secret", KLT_PERM_ALL, nullptr));
        KLT_U32 error = 0;
        m_server = std::make_unique<KLT_OrvandiServer>(core.get(), 0, &error);
        m_server->Settings().config_dir = options.config_dir;
        m_server->Settings().max_connections = options.max_connections;
        m_server->Settings().max_per_address = options.max_per_address;
        m_server->Settings().request_memory = options.max_request_memory;
        m_server->Settings().limits.max_frame = options.max_frame;
        m_server->Settings().logon_timeout = options.logon_timeout;
        m_server->Settings().stall_timeout = options.stall_timeout;
        if (clock)
            m_server->SetClock(std::move(clock));
        m_running = m_server->Start(&error);
        EXPECT_TRUE(m_running);
        ::setenv("XDG_CONFIG_HOME", (m_root + "/client").c_str(), 1);
    }
    ~CoreServer()
    {
        m_server->StopAll();
        m_server.reset();
        core.reset();
        KLT_SizeReport::SetMemoryBudget(0);
        fs::remove_all(m_root);
    }
    bool Running() const { return m_running; }
    const std::string &Root() const { return m_root; }
    unsigned short Port() const { return m_server->GetPort(); }
    KLT_OrvandiServer &Server() { return *m_server; }
    // A client, logged on as "admin" unless told not to.
    std::unique_ptr<KLT_OrvandiInterface> Connect(bool log_on = true)
    {
        auto c = std::make_unique<KLT_OrvandiInterface>();
        KLT_U32 e = 0, status = 0, id = 0, permissions = 0;
        EXPECT_TRUE(c->Connect("127.0.0.1", m_server->GetPort(), 0, &e));
        if (log_on) {
            EXPECT_TRUE(c->Login("admin", "admin secret", &status, &id, &permissions));
        }
        return c;
    }

    std::unique_ptr<CountingCore> core;

private:
    std::string m_root;
    std::unique_ptr<KLT_OrvandiServer> m_server;
    bool m_running = false;
};

namespace {

// A peer from an address the server has not seen while its slots are full: it is turned away
// once (true when it was).
bool TurnedAwayOnce(unsigned short port, const std::string &source)
{
    RawPeer peer(port, source.c_str());
    return !peer.Hello();
}

} // namespace

// A connection that waits for its password check beyond the connections spared for that (half
// the slots, those whose handshake ended first) is displaced like any that has not logged on:
// its peer sees the close at once, its check leaves the queue, and its slot is free, however
// many are displaced; its attempt is given back, not counted as a failure (of its name or its
// address). Both check slots are held by the test, so that every log-on waits in the queue;
// three slots, the logged-on one, one spared log-on, and one that each new peer (from a network
// seen before) displaces once it has waited. The command server's clock stands still but for
// the test's steps.
TEST(ServerCore, DisplacedLogOnsStopWaitingAndHoldNoSlot)
{
    KLT_ReportCapture quiet;
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::time_point> now{Clock::time_point{} + std::chrono::hours(1)};
    CoreServer server("F\tMaxConnections\t3\nF\tMaxSessionsPerAccount\t2\n", [&] { return now.load(); });
    ASSERT_TRUE(server.Running());
    auto admin = server.Connect();
    KLT_CheckQueue &checks = server.core->Accounts().Checks();
    ASSERT_TRUE(checks.Enter("test 1", "held 1"));
    ASSERT_TRUE(checks.Enter("test 2", "held 2"));
    RawPeer spared(server.Port(), "127.0.0.2");
    ASSERT_TRUE(spared.Hello());
    ASSERT_TRUE(spared.Send(spared.LogOnFrame("admin", "guess", 1)));
    ASSERT_TRUE(checks.WaitForWaiting(1));
    std::unique_ptr<RawPeer> waiting;
    for (int i = 0; i < 6; ++i) { // more than the failures that lock the name
        now.store(now.load() + std::chrono::seconds(1));
        const std::string source = "127.0.1." + std::to_string(i + 1);
        auto peer = std::make_unique<RawPeer>(server.Port(), source.c_str());
        ASSERT_TRUE(peer->Hello()) << i;
        if (waiting) {
            EXPECT_TRUE(waiting->ClosedByServer()) << i;
            ASSERT_TRUE(checks.WaitForWaiting(1)) << i;
            ASSERT_TRUE(server.core->WaitForClosed(i)) << i;
        }
        ASSERT_TRUE(peer->Send(peer->LogOnFrame("admin", "guess", 1))) << i;
        ASSERT_TRUE(checks.WaitForWaiting(2)) << i;
        waiting = std::move(peer);
    }
    checks.Leave("test 1", "held 1");
    checks.Leave("test 2", "held 2");
    KLT_NetMessage reply;
    for (RawPeer *peer : {&spared, waiting.get()}) {
        ASSERT_TRUE(peer->Read(&reply));
        EXPECT_STREQ(reply.GetCommandName(), "ERR");
    }
    EXPECT_TRUE(server.Connect()); // "admin" holds two failures
}

namespace {

// A peer from the source address that logs on; *in tells whether it did. The peer stays open.
std::unique_ptr<RawPeer> LogOnFrom(unsigned short port, const std::string &source, const char *user,
                                   const char *password, bool *in)
{
    auto peer = std::make_unique<RawPeer>(port, source.c_str());
    KLT_NetMessage reply;
    *in = peer->Hello() && peer->Send(peer->LogOnFrame(user, password, 1)) && peer->Read(&reply) &&
          std::string(reply.GetCommandName()) == "OK";
    return peer;
}

} // namespace

// A log-on that waits for its password check ends at the connection's log-on time-out, as a
// connection that has not logged on does whatever it waits for: its peer sees the close and its
// check leaves the queue. The wait was the server's: its address is not charged for leaving
// without log-on, and while half the slots hold connections without log-on it connects again
// (an address charged to its cap, here one connection, would be closed at once). Both check
// slots are held by the test, and the command server's clock stands still until the test moves
// it past the time-out.
TEST(ServerCore, ALogOnWaitingForItsCheckEndsAtTheLogOnTimeOut)
{
    KLT_ReportCapture log;
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::time_point> now{Clock::time_point{} + std::chrono::hours(1)};
    CoreServer server("F\tLogonTimeout\t30000\nF\tMaxConnections\t4\nF\tMaxConnectionsPerAddress\t1\n",
                      [&] { return now.load(); });
    ASSERT_TRUE(server.Running());
    KLT_CheckQueue &checks = server.core->Accounts().Checks();
    ASSERT_TRUE(checks.Enter("test 1", "held 1"));
    ASSERT_TRUE(checks.Enter("test 2", "held 2"));
    {
        RawPeer peer(server.Port(), "127.0.0.2");
        ASSERT_TRUE(peer.Hello());
        ASSERT_TRUE(peer.Send(peer.LogOnFrame("admin", "admin secret", 1)));
        ASSERT_TRUE(checks.WaitForWaiting(1));
        now.store(now.load() + std::chrono::milliseconds(30000));
        EXPECT_TRUE(peer.ClosedByServer());
        EXPECT_TRUE(checks.WaitForWaiting(0));
    }
    ASSERT_TRUE(server.core->WaitForClosed(1));
    RawPeer waiting_1(server.Port(), "127.0.0.3"), waiting_2(server.Port(), "127.0.0.4");
    ASSERT_TRUE(waiting_1.Hello() && waiting_2.Hello());
    RawPeer again(server.Port(), "127.0.0.2");
    EXPECT_TRUE(again.Hello());
    checks.Leave("test 1", "held 1");
    checks.Leave("test 2", "held 2");
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "from 127.0.0.2 closed - no log-on in time"), 1u);
}

// With the slots full, a newcomer from a network never seen is turned away once; when it comes
// again it takes the slot of a connection that has asked for nothing since its handshake, once
// that one has waited a while (not at once: a connection just handed a slot keeps it against as
// clean a source), while one that waits for its password check keeps its own. Two slots; both check
// slots are held by the test, and the command server's clock stands still but for the test's
// steps.
TEST(ServerCore, AConnectionThatAsksForNothingGivesWayToANewcomer)
{
    KLT_ReportCapture quiet;
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::time_point> now{Clock::time_point{} + std::chrono::hours(1)};
    auto step = [&](int ms) { now.store(now.load() + std::chrono::milliseconds(ms)); };
    CoreServer server("F\tMaxConnections\t2\n", [&] { return now.load(); });
    ASSERT_TRUE(server.Running());
    KLT_CheckQueue &checks = server.core->Accounts().Checks();
    ASSERT_TRUE(checks.Enter("test 1", "held 1"));
    ASSERT_TRUE(checks.Enter("test 2", "held 2"));
    RawPeer asking(server.Port(), "127.0.0.2");
    ASSERT_TRUE(asking.Hello());
    ASSERT_TRUE(asking.Send(asking.LogOnFrame("admin", "admin secret", 1)));
    ASSERT_TRUE(checks.WaitForWaiting(1));
    step(1);
    RawPeer idle(server.Port(), "127.0.0.3");
    ASSERT_TRUE(idle.Hello());
    ASSERT_TRUE(server.core->WaitForConnected(2)); // its handshake has ended at the server too
    step(1);
    EXPECT_TRUE(TurnedAwayOnce(server.Port(), "127.0.5.4"));
    EXPECT_TRUE(TurnedAwayOnce(server.Port(), "127.0.5.4")); // the idle one has just come
    step(1000);
    RawPeer again(server.Port(), "127.0.5.4");
    EXPECT_TRUE(again.Hello());
    EXPECT_TRUE(idle.ClosedByServer());
    checks.Leave("test 1", "held 1");
    checks.Leave("test 2", "held 2");
    KLT_NetMessage reply;
    ASSERT_TRUE(asking.Read(&reply));
    EXPECT_STREQ(reply.GetCommandName(), "OK");
}

// A connection that never ends its handshake (plain TCP that sends nothing) is held for nothing
// from a second after its admission: till then it keeps its slot against as clean a source, and
// afterwards gives way to it, as a connection that has ended its handshake and asks for nothing
// does. Two slots; the command server's clock stands still but for the test's steps.
TEST(ServerCore, AConnectionThatNeverEndsItsHandshakeGivesWay)
{
    KLT_ReportCapture quiet;
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::time_point> now{Clock::time_point{} + std::chrono::hours(1)};
    CoreServer server("F\tMaxConnections\t2\nF\tHandshakeTimeout\t600000\n", [&] { return now.load(); });
    ASSERT_TRUE(server.Running());
    RawPeer first(server.Port(), "127.0.0.2"), second(server.Port(), "127.0.0.3");
    ASSERT_TRUE(first.Connected() && second.Connected());
    ASSERT_TRUE(TurnedAwayOnce(server.Port(), "127.0.0.4")); // both still young
    now.store(now.load() + std::chrono::milliseconds(1500));
    RawPeer client(server.Port(), "127.0.0.4");
    EXPECT_TRUE(client.Hello());
    std::vector<pollfd> fds = {{first.Fd(), POLLIN, 0}, {second.Fd(), POLLIN, 0}};
    EXPECT_EQ(::poll(fds.data(), fds.size(), static_cast<int>(std::chrono::milliseconds(kOutsideEvent).count())), 1);
}

// A connection that does not log on is closed once the server's clock passes its log-on
// time-out, and gives its slot back before its peer sees the close; a logged-on connection beside
// it has no such deadline. The clock stands still until the test moves it; the time-out is far
// longer than any run, so that the connection's own wait never ends it first.
TEST(ServerCore, AConnectionWithoutLogOnIsClosedAtTheLogOnTimeOut)
{
    KLT_ReportCapture log;
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::time_point> now{Clock::time_point{} + std::chrono::hours(1)};
    CoreServer server("F\tLogonTimeout\t3600000\n", [&] { return now.load(); });
    ASSERT_TRUE(server.Running());
    auto idle = server.Connect(false);
    KLT_U32 st = 0;
    EXPECT_FALSE(idle->GetStatus(&st)); // answered: the connection's deadline is set
    auto admin = server.Connect();
    ASSERT_EQ(server.Server().GetAgentCount("127.0.0.1"), 2u);

    now.store(now.load() + std::chrono::milliseconds(3600000));
    EXPECT_TRUE(ClosedByServer(idle.get()));
    EXPECT_EQ(server.Server().GetAgentCount("127.0.0.1"), 1u);
    KLT_U32 status = 0, id = 0, permissions = 0;
    EXPECT_FALSE(idle->Login("admin", "admin secret", &status, &id, &permissions));
    EXPECT_TRUE(admin->GetStatus(&st));
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "from 127.0.0.1 closed - no log-on in time"), 1u);
}

// A stranger's wrong passwords for an account lock the stranger's address, not the account: its
// user logs on from an address it has logged on from before. The refusals name the account and
// the address.
TEST(ServerCore, AStrangersFailuresDoNotLockTheUserOut)
{
    KLT_ReportCapture log;
    CoreServer server("F\tLoginFailLimit\t3\nF\tLoginLockSeconds\t600\n");
    ASSERT_TRUE(server.Running());
    EXPECT_TRUE(server.Connect()); // the user, once
    RawPeer stranger(server.Port(), "127.0.0.2");
    ASSERT_TRUE(stranger.Hello());
    for (KLT_U32 n = 1; n <= 5; ++n) {
        KLT_NetMessage reply;
        ASSERT_TRUE(stranger.Send(stranger.LogOnFrame("admin", "guess", n)) && stranger.Read(&reply)) << n;
        EXPECT_STREQ(reply.GetCommandName(), "ERR") << n;
    }
    auto user = server.Connect();
    KLT_U32 status = 0;
    EXPECT_TRUE(user->GetStatus(&status));
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "orvserver: log-on of \"admin\" from 127.0.0.2 failed"), 3u);
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "orvserver: log-on of \"admin\" from 127.0.0.2 refused - too many failed "
                                        "log-ons from this address"),
              2u);
}

// Standing ends with its account, whoever deletes it: over the protocol (DeleteUser,
// DeleteAllUsers) at once, in the accounts file (an editor; `orvserver --add-user` making a name
// again) from the server's next look-up; an account made again under the same name starts with
// none of the old one's.
TEST(ServerCore, StandingEndsWithItsAccount)
{
    KLT_ReportCapture quiet;
    CoreServer server;
    ASSERT_TRUE(server.Running());
    KLT_ServerAccounts &accounts = server.core->Accounts();
    for (const char *name : {"reader", "other"})
        ASSERT_TRUE(accounts.AddUser(name, (std::string(name) + " secret").c_str(), KLT_PERM_READ, nullptr));
    auto admin = server.Connect();
    const std::pair<const char *, const char *> logons[] = {{"reader", "127.0.0.2"}, {"other", "127.0.0.3"}};
    for (auto [name, source] : logons) {
        bool in = false;
        LogOnFrom(server.Port(), source, name, (std::string(name) + " secret").c_str(), &in);
        ASSERT_TRUE(in) << name;
        ASSERT_EQ(server.core->Standing().AccountsAt(source).size(), 1u) << name;
    }
    KLT_ServerAccount reader;
    ASSERT_TRUE(accounts.Find("reader", &reader));
    ASSERT_TRUE(admin->DeleteUser("reader"));
    EXPECT_TRUE(server.core->Standing().AccountsAt("127.0.0.2").empty());
    EXPECT_FALSE(server.core->Standing().Has(reader.id, "127.0.0.2"));

    // Elsewhere: the command line makes the name again, and "other" is deleted in the file.
    KLT_ServerAccounts elsewhere(server.Root() + "/server/accounts", "min");
    KLT_U32 id = 0;
    ASSERT_TRUE(elsewhere.SetUser("reader", "reader secret", KLT_PERM_READ, &id));
    EXPECT_NE(id, reader.id);
    ASSERT_TRUE(elsewhere.Delete("other"));
    EXPECT_FALSE(server.core->Standing().AccountsAt("127.0.0.3").empty());
    KLT_U32 status = 0;
    EXPECT_TRUE(admin->GetStatus(&status)); // a look-up
    EXPECT_TRUE(server.core->Standing().AccountsAt("127.0.0.3").empty());
    EXPECT_FALSE(server.core->Standing().Has(id, "127.0.0.2"));

    ASSERT_TRUE(server.core->Standing().AccountsAt("127.0.0.1").size() == 1u);
    ASSERT_TRUE(admin->DeleteAllUsers());
    EXPECT_TRUE(server.core->Standing().AccountsAt("127.0.0.1").empty());
}

// No account holds every slot: by default an account holds at most half of MaxConnections
// sessions. One account's log-ons from as many addresses as there are slots leave the rest of
// its connections without log-on, and one of those gives way to another account's log-on. From
// an address the account has logged on from, a log-on past its share is refused before any
// password check; a session that ends gives its place back.
TEST(ServerCore, NoAccountHoldsEverySlot)
{
    KLT_ReportCapture log;
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::time_point> now{Clock::time_point{} + std::chrono::hours(1)};
    CoreServer server("F\tMaxConnections\t6\nF\tLogonTimeout\t600000\n", [&] { return now.load(); });
    ASSERT_TRUE(server.Running());
    ASSERT_TRUE(server.core->Accounts().AddUser("reader", "reader secret", KLT_PERM_READ, nullptr));
    std::atomic<int> checks{0};
    server.core->Accounts().SetVerifyHook([&](const char *name) { checks += std::string(name) == "reader" ? 1 : 0; });
    std::vector<std::unique_ptr<RawPeer>> peers;
    int in = 0;
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        peers.push_back(LogOnFrom(server.Port(), "127.0.0." + std::to_string(2 + i), "reader", "reader secret", &ok));
        in += ok ? 1 : 0;
    }
    EXPECT_EQ(in, 3);
    EXPECT_EQ(checks.load(), 6);
    now.store(now.load() + std::chrono::seconds(1)); // the readers' connections have waited a while
    auto admin = server.Connect(); // in the place of a reader connection without log-on
    KLT_U32 status = 0;
    EXPECT_TRUE(admin->GetStatus(&status));
    bool ok = true;
    auto more = LogOnFrom(server.Port(), "127.0.0.2", "reader", "reader secret", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(checks.load(), 6);
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "orvserver: log-on of \"reader\" from 127.0.0.2 refused - the account holds "
                                        "all the sessions it may"),
              1u);
    more.reset();
    peers[0].reset();                            // a session ends
    ASSERT_TRUE(server.core->WaitForClosed(4)); // and two reader connections gave way
    auto again = LogOnFrom(server.Port(), "127.0.0.2", "reader", "reader secret", &ok);
    EXPECT_TRUE(ok);
    server.core->Accounts().SetVerifyHook(nullptr);
}

// Sessions leave an eighth of the slots to log-ons: with the rest taken, an account that holds
// at least two sessions more than another gives its newest one up to that one's log-on, and
// otherwise a log-on is refused (from an address the account logged on from, before any
// check). So accounts that each hold what they may still let another in. Eight slots, seven
// sessions, four for each account.
TEST(ServerCore, SessionsOfManyAccountsLeaveRoomForAnother)
{
    KLT_ReportCapture log;
    using Clock = std::chrono::steady_clock;
    std::atomic<Clock::time_point> now{Clock::time_point{} + std::chrono::hours(1)};
    CoreServer server("F\tMaxConnections\t8\nF\tLogonTimeout\t600000\n", [&] { return now.load(); });
    ASSERT_TRUE(server.Running());
    std::atomic<int> checks{0};
    server.core->Accounts().SetVerifyHook([&](const char *) { ++checks; });
    std::vector<std::unique_ptr<RawPeer>> peers;
    auto log_on = [&](const char *user, int source) {
        bool in = false;
        peers.push_back(LogOnFrom(server.Port(), "127.0.0." + std::to_string(source), user,
                                  (std::string(user) + " secret").c_str(), &in));
        return in;
    };
    for (const char *name : {"one", "two"})
        ASSERT_TRUE(server.core->Accounts().AddUser(name, (std::string(name) + " secret").c_str(), KLT_PERM_READ,
                                                    nullptr));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(log_on("one", 2 + i)) << i;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(log_on("two", 6 + i)) << i;
    EXPECT_FALSE(log_on("two", 9)); // seven sessions: no account holds two more than "two"
    EXPECT_EQ(checks.load(), 8);
    now.store(now.load() + std::chrono::seconds(1)); // the refused connection has waited a while
    auto admin = server.Connect(); // in the place of the refused connection, and of "one"'s newest session
    KLT_U32 status = 0;
    EXPECT_TRUE(admin->GetStatus(&status));
    ASSERT_TRUE(server.core->WaitForClosed(2)); // the refused connection and "one"'s newest
    KLT_NetMessage request, reply;
    EXPECT_FALSE(peers[3]->Read(&reply));
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "orvserver: the session of \"one\" on connection 4 closed for a log-on of "
                                        "\"admin\" - the server holds all the sessions it may"),
              1u);
    request.Init("GetStatus");
    request.SetControlCode(KLT_NET_CODE_COMMAND);
    request.SetSequence(2);
    ASSERT_TRUE(peers[0]->Send(RawPeer::Encode(request)) && peers[0]->Read(&reply));
    EXPECT_STREQ(reply.GetCommandName(), "OK"); // the older sessions stay
    server.core->Accounts().SetVerifyHook(nullptr);
}

// The room that a log-on makes is never taken from the administrator by another account: with
// the administrator tied for the most sessions, a reader that logs on again and again, each time
// after the reader it displaced came back, ends only readers' sessions; so does an account whose
// permissions readers lack.
TEST(ServerCore, AReaderDisplacesNoSessionOfTheAdministrator)
{
    KLT_ReportCapture log;
    CoreServer server("F\tMaxConnections\t8\nF\tLogonTimeout\t600000\n");
    ASSERT_TRUE(server.Running());
    for (const char *name : {"one", "two", "three", "four", "runner"})
        ASSERT_TRUE(server.core->Accounts().AddUser(name, (std::string(name) + " secret").c_str(),
                                                    name[0] == 'r' ? KLT_PERM_RUN : KLT_PERM_READ, nullptr));
    std::map<std::string, std::vector<std::unique_ptr<RawPeer>>> peers;
    int source = 2;
    auto log_on = [&](const std::string &user) {
        bool in = false;
        peers[user].push_back(LogOnFrom(server.Port(), "127.0.0." + std::to_string(source++), user.c_str(),
                                        (user + " secret").c_str(), &in));
        return in;
    };
    for (const char *name : {"admin", "admin", "one", "one", "two", "two", "three"})
        ASSERT_TRUE(log_on(name)) << name; // every session slot taken, three accounts tied at two
    auto answers = [](RawPeer &peer, KLT_U32 sequence) {
        KLT_NetMessage request, reply;
        request.Init("GetStatus");
        request.SetControlCode(KLT_NET_CODE_COMMAND);
        request.SetSequence(sequence);
        return peer.Send(RawPeer::Encode(request)) && peer.Read(&reply) && std::string(reply.GetCommandName()) == "OK";
    };
    auto ended = [&](const std::string &name) {
        return log.Count(KLT_LOG_NOTICE, ("orvserver: the session of \"" + name + "\" on connection").c_str());
    };
    for (int round = 0; round < 4; ++round) {
        const std::string tied[] = {"admin", "one", "two"};
        const std::string user = round < 3 ? "four" : "runner";
        size_t before[3];
        for (int i = 0; i < 3; ++i)
            before[i] = ended(tied[i]);
        ASSERT_TRUE(log_on(user)) << round;
        std::string displaced;
        for (int i = 0; i < 3; ++i)
            if (ended(tied[i]) > before[i])
                displaced = tied[i];
        EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "orvserver: the session of"), static_cast<size_t>(round + 1)) << round;
        for (auto &admin : peers["admin"])
            EXPECT_TRUE(answers(*admin, 2 + round)) << round;
        ASSERT_NE(displaced, "") << round;
        ASSERT_NE(displaced, "admin") << round;
        peers[user].clear(); // logs off; the reader that gave way logs on again
        peers[displaced].pop_back();
        ASSERT_TRUE(server.core->WaitForClosed(2 * (round + 1))) << round;
        ASSERT_TRUE(log_on(displaced)) << round;
    }
}

// A log-on on a session that has logged on already passes the checks of a first one: the new
// account's share of sessions, its rights in place of the old account's, and failures that lock
// the address. One that does not get in leaves the session as it was.
TEST(ServerCore, ALogOnOnAnOpenSessionPassesTheChecksOfAFirstOne)
{
    KLT_ReportCapture log;
    CoreServer server("F\tMaxConnections\t4\nF\tLoginFailLimit\t3\nF\tLoginLockSeconds\t600\n");
    ASSERT_TRUE(server.Running());
    ASSERT_TRUE(server.core->Accounts().AddUser("reader", "reader secret", KLT_PERM_READ, nullptr));
    KLT_U32 status = 0, id = 0, permissions = 0;
    auto admin_rights = [](KLT_OrvandiInterface *c) {
        KLT_ConfigObj *config = nullptr;
        const bool ok = c->KLT_OrvandiClient::GetProductConfig(&config) && config;
        if (config)
            config->Destroy();
        return ok;
    };
    auto admin = server.Connect();
    auto reader = server.Connect(false), second_reader = server.Connect(false);
    ASSERT_TRUE(reader->Login("reader", "reader secret", &status, &id, &permissions));
    ASSERT_TRUE(second_reader->Login("reader", "reader secret", &status, &id, &permissions));
    // "reader" holds its two sessions: the admin's session cannot become a third.
    EXPECT_FALSE(admin->Login("reader", "reader secret", &status, &id, &permissions));
    EXPECT_TRUE(admin_rights(admin.get()));
    // A reader's session that logs on as the admin holds the admin's rights and frees its place.
    EXPECT_FALSE(admin_rights(reader.get()));
    ASSERT_TRUE(reader->Login("admin", "admin secret", &status, &id, &permissions));
    EXPECT_TRUE(admin_rights(reader.get()));
    ASSERT_TRUE(admin->Login("reader", "reader secret", &status, &id, &permissions));
    EXPECT_FALSE(admin_rights(admin.get())); // and the admin's session now holds the reader's
    // Wrong passwords on an open session lock its address as they do before log-on.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(second_reader->Login("admin", "guess", &status, &id, &permissions)) << i;
    EXPECT_FALSE(second_reader->Login("admin", "admin secret", &status, &id, &permissions));
    EXPECT_FALSE(admin_rights(second_reader.get()));
    EXPECT_TRUE(second_reader->GetStatus(&status)); // still the reader's session
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "orvserver: log-on of \"admin\" from 127.0.0.1 refused - too many failed "
                                        "log-ons from this address"),
              1u);
}

// The accounts file rewritten in place beside open sessions ends none of them while it is not
// whole; one that stays broken ends them once it has stood still. Under a clock that stands
// still.
TEST(ServerCore, RewritingTheAccountsFileInPlaceEndsNoSession)
{
    KLT_ReportCapture quiet;
    CoreServer server;
    ASSERT_TRUE(server.Running());
    using Clock = std::chrono::steady_clock;
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    server.core->Accounts().SetClock([&] { return now; });
    auto session = server.Connect();
    const std::string path = server.Root() + "/server/accounts";
    std::string whole;
    {
        std::ifstream in(path);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    KLT_U32 status = 0;
    for (size_t size : {size_t(0), whole.size() / 3, whole.size() - 2, whole.size()}) {
        std::ofstream(path, std::ios::trunc) << whole.substr(0, size); // as `cat copy > accounts` leaves it
        EXPECT_TRUE(session->GetStatus(&status)) << size;
    }
    std::ofstream(path, std::ios::trunc) << whole.substr(0, whole.size() / 2);
    EXPECT_TRUE(session->GetStatus(&status));
    now += KLT_ServerAccounts::kStill;
    EXPECT_FALSE(session->GetStatus(&status));
    EXPECT_TRUE(ClosedByServer(session.get()));
}

// An import is checked and decoded without the store lock: while one is held after its check,
// another user lists the reports.
TEST(ServerCore, ImportsAreCheckedOutsideTheStoreLock)
{
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    CoreServer server;
    ASSERT_TRUE(server.Running());
    Gate gate; // holds the one import of the test after its check
    server.core->SetCatalogueHook([&] { gate.Arrive(); });
    auto importer = server.Connect();
    auto lister = server.Connect();
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    FillSmallReport(report, ReportTexts{}, 1000, 50);
    std::string local = env.Path("up.msr");
    KLT_U32 error = 0;
    ASSERT_TRUE(report.Save(local.c_str(), nullptr, nullptr, &error));
    char name[260] = "";
    ASSERT_TRUE(importer->GetNextReportFileName(name));
    ASSERT_TRUE(importer->GetNetTransport()->UploadFile(local.c_str(), name, 1, &error, nullptr));

    auto import = std::async(std::launch::async, [&] {
        KLT_U32 status = 0, id = 0;
        return importer->ImportReport(0, name, &status, &id);
    });
    ASSERT_TRUE(gate.WaitForArrivals(1));
    KLT_SizeReportIndex index(&env.config, env.user.get(), &env.params);
    KLT_U32 status = 0;
    EXPECT_TRUE(lister->GetReportIndex(0, &status, &index)); // would wait for ever under the lock
    EXPECT_EQ(index.Count(), 0u);
    gate.Open();
    EXPECT_EQ(import.get(), 1);
    EXPECT_TRUE(lister->GetReportIndex(0, &status, &index));
    EXPECT_EQ(index.Count(), 1u);
}

// A report is read without the server's store lock, and its readers share one load: while the
// load of one GetReportObj is held, another client lists the reports, and the readers that come
// meanwhile wait for that load instead of loading the report again.
TEST(ServerCore, ReportReadsTakeNoLockAndShareOneLoad)
{
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    CoreServer server;
    ASSERT_TRUE(server.Running());
    KLT_SizeReport stored(&env.config, env.user.get(), &env.params);
    FillSmallReport(stored, ReportTexts{}, 1000, 300);
    KLT_U32 id = 0;
    ASSERT_TRUE(server.core->Store()->AddReport(nullptr, &stored, &id, nullptr));
    ReadSeam seam;
    server.core->Store()->SetReadHook([&](ReadSeam::Stage stage, KLT_U32) { seam.Hook(stage); });
    constexpr int kReaders = 3;
    std::vector<std::unique_ptr<KLT_OrvandiInterface>> readers;
    std::vector<std::unique_ptr<KLT_SizeReport>> got;
    std::vector<std::future<int>> reads;
    ReadSeam::OpenOnExit open_at_exit{seam};
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(server.Connect());
        got.push_back(std::make_unique<KLT_SizeReport>(&env.config, env.user.get(), &env.params));
    }
    auto lister = server.Connect();
    auto read = [&](int i) {
        return std::async(std::launch::async, [&, i] { return readers[i]->GetReport(0, id, got[i].get()); });
    };
    reads.push_back(read(0));
    ASSERT_TRUE(seam.WaitFor(ReadSeam::Stage::Loading, 1));
    KLT_SizeReportIndex index(&env.config, env.user.get(), &env.params);
    KLT_U32 status = 0;
    EXPECT_TRUE(lister->GetReportIndex(0, &status, &index)); // would wait for the load under the lock
    EXPECT_EQ(index.Count(), 1u);
    for (int i = 1; i < kReaders; ++i)
        reads.push_back(read(i));
    ASSERT_TRUE(seam.WaitFor(ReadSeam::Stage::Waiting, kReaders - 1));
    seam.Open();
    for (int i = 0; i < kReaders; ++i) {
        EXPECT_EQ(reads[i].get(), 1) << i;
        EXPECT_TRUE(got[i]->IsSameContent(stored)) << i;
    }
    EXPECT_EQ(seam.Count(ReadSeam::Stage::Loading), 1) << "one load for every reader";
}

// Log-ons refused from a locked address, one after another on one connection, leave no more
// notices than any other requests before log-on: under a clock that stands still, 20 lines for
// the failed and refused log-ons together.
TEST(ServerCore, RefusedLogOnsAreHeldToTheNoticeRate)
{
    KLT_ReportCapture log;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
    CoreServer server("F\tLoginFailLimit\t3\nF\tLoginLockSeconds\t600\n", [&] { return now; });
    ASSERT_TRUE(server.Running());
    auto c = server.Connect(false);
    for (int i = 0; i < 100; ++i) {
        KLT_U32 status = 0, id = 0, permissions = 0;
        ASSERT_FALSE(c->Login("admin", "guess", &status, &id, &permissions)) << i;
        ASSERT_TRUE(c->GetNetTransport()->IsConnected()) << i;
    }
    const size_t failed = log.Count(KLT_LOG_NOTICE, "orvserver: log-on of \"admin\" from 127.0.0.1 failed");
    EXPECT_EQ(failed, 3u);
    EXPECT_EQ(failed + log.Count(KLT_LOG_NOTICE, "orvserver: log-on of \"admin\" from 127.0.0.1 refused - too "
                                                      "many failed log-ons"), 20u);
}

// Texts a peer chose (an unknown command's name, the user name of a failed log-on, the name of a
// refused download) reach the log on the line of their notice: a line break in them cannot
// start a line of its own.
TEST(ServerCore, PeerTextsCannotBreakLogLines)
{
    KLT_ReportCapture log;
    CoreServer server;
    ASSERT_TRUE(server.Running());
    auto c = server.Connect(false);
    KLT_NetTransport *t = c->GetNetTransport();
    KLT_NetMessage request, reply;
    KLT_U32 status = 0, id = 0, permissions = 0;
    request.Init("X\nnotice: forged\r");
    request.SetSequence(t->NextSequence());
    ASSERT_TRUE(t->SendMessageA(0, &request, &status));
    ASSERT_TRUE(t->WaitForMessage(60000, &reply, &status));
    EXPECT_STREQ(reply.GetCommandName(), "ERR");
    EXPECT_FALSE(c->Login("X\nnotice: forged\r", "guess", &status, &id, &permissions));
    KLT_U32 error = 0;
    EXPECT_FALSE(server.Connect()->GetNetTransport()->DownloadFile("X\nnotice: forged\r",
                                                                   (server.Root() + "/got").c_str(), 1, &error, nullptr));
    size_t forged = 0;
    for (const KLT_ReportMessage &m : log.Messages()) {
        EXPECT_EQ(m.text.find_first_of("\r\n"), std::string::npos) << m.text;
        forged += m.text.find("X\uFFFDnotice: forged\uFFFD") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(forged, 3u);
}

// What a request memory budget holds, told by its seam at every change; made before the server
// whose budget it watches, so that it outlives it.
class HeldMemory
{
public:
    void Watch(KLT_NetMemoryBudget &budget)
    {
        budget.SetHook([this](KLT_U64 used) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = used;
            m_peak = std::max(m_peak, used);
            m_changed.notify_all();
        });
    }
    // Until what it holds meets reached (up to kOutsideEvent).
    template <class Reached> bool WaitFor(Reached reached)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kOutsideEvent, [&] { return reached(m_held); });
    }
    // Until it has held at least peak since the last ResetPeak, and what it holds now meets reached.
    template <class Reached> bool WaitAfterPeak(KLT_U64 peak, Reached reached)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kOutsideEvent, [&] { return m_peak >= peak && reached(m_held); });
    }
    KLT_U64 Peak()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_peak;
    }
    void ResetPeak()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_peak = m_held;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    KLT_U64 m_held = 0, m_peak = 0;
};

// A large request takes its memory from the server's request memory budget: while one session
// holds a frame of 8 MiB one byte short, another's request of 6 MiB, which would not fit beside
// it, gets ERR with the reason in the log, and that session goes on, as a log-on meanwhile gets
// in; the first is served when its last byte comes, and once it has gone the second is served
// too. The share of the budget (34 MiB) that one account may hold, three quarters, holds either
// request with its objects, not both. The first frame is held as long as the second's steps
// take, not up to the stall time-out.
TEST(ServerCore, LargeRequestsAreHeldToTheRequestMemoryBudget)
{
    KLT_ReportCapture log;
    HeldMemory held;
    CoreServer server("F\tMaxRequestMemory\t" + std::to_string(34u << 20) + "\nF\tStallTimeout\t3600000\n");
    ASSERT_TRUE(server.Running());
    held.Watch(server.Server().GetRequestMemory());
    auto wait_held = [&](auto reached) { return held.WaitFor(reached); };
    auto user_obj = [](size_t padding) {
        auto obj = std::make_unique<KLT_ConfigObj>("UserObj");
        obj->AddField("Permissions", KLT_PERM_ALL, 0);
        obj->AddField("Padding", std::string(padding, 'p').c_str(), 0);
        return obj;
    };

    RawPeer first(server.Port(), "127.0.0.2");
    ASSERT_TRUE(first.Hello());
    KLT_NetMessage reply;
    ASSERT_TRUE(first.Send(first.LogOnFrame("admin", "admin secret", 1)) && first.Read(&reply));
    ASSERT_STREQ(reply.GetCommandName(), "OK");
    KLT_NetMessage large;
    large.Init("SetUserObj");
    large.SetControlCode(KLT_NET_CODE_COMMAND);
    large.SetSequence(2);
    large.GetData()->AddField("UserName", "admin", 0);
    large.GetData()->AddField("UserObj", user_obj(8u << 20).release(), 0);
    const std::string frame = RawPeer::Encode(large);
    ASSERT_TRUE(first.Send(frame.substr(0, frame.size() - 1)));
    ASSERT_TRUE(wait_held([](KLT_U64 used) { return used >= (8u << 20); }));

    auto second = server.Connect();
    auto request = user_obj(6u << 20);
    EXPECT_FALSE(second->SetUserObj("admin", request.get()));
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "SetUserObj of connection"), 1u);
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "the request memory budget of 34.0 MiB; try again later"), 1u);
    KLT_U32 status = 0;
    EXPECT_TRUE(second->GetStatus(&status));
    EXPECT_TRUE(server.Connect());

    ASSERT_TRUE(first.Send(frame.substr(frame.size() - 1)) && first.Read(&reply));
    EXPECT_STREQ(reply.GetCommandName(), "OK");
    ASSERT_TRUE(wait_held([](KLT_U64 used) { return used == 0; }));
    EXPECT_TRUE(second->SetUserObj("admin", request.get()));
}

// The bound of a request is chosen once its header has arrived, by what the account logged on
// may run: the header of a request of 32 MiB of a command that carries an object but that a read
// account may not run, or of a log-on on a session, is over the small bound of its frame and
// closes the connection at once. Nothing of it takes any of the request memory budget, which a
// session could otherwise hold for as long as it sends a byte within each stall time-out.
TEST(ServerCore, ARequestTheAccountMayNotRunTakesNothingOfTheBudget)
{
    HeldMemory held;
    CoreServer server("F\tStallTimeout\t3600000\n");
    ASSERT_TRUE(server.Running());
    held.Watch(server.Server().GetRequestMemory());
    ASSERT_TRUE(server.core->Accounts().AddUser("reader", "reader secret", KLT_PERM_READ, nullptr));
    const struct
    {
        const char *command, *user, *password;
    } cases[] = {
        {"SetCustomRulesObj", "reader", "reader secret"},
        {"AddReportObj", "reader", "reader secret"},
        {"LoginEx2", "admin", "admin secret"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        bool in = false;
        auto peer = LogOnFrom(server.Port(), "127.0.0.2", c.user, c.password, &in);
        ASSERT_TRUE(in);
        KLT_NetMessage m;
        m.Init(c.command);
        m.SetControlCode(KLT_NET_CODE_COMMAND);
        m.SetSequence(2);
        // The header and name, announcing 32 MiB, and the first byte of the data.
        std::string frame = RawPeer::Encode(m).substr(0, KLT_NET_HEADER_SIZE + std::strlen(c.command)) + "O";
        for (int i = 0; i < 4; ++i)
            frame[16 + i] = static_cast<char>(((32u << 20) >> (8 * i)) & 0xFF);
        ASSERT_TRUE(peer->Send(frame));
        EXPECT_TRUE(peer->ClosedByServer());
    }
    EXPECT_EQ(held.Peak(), 0u);
}

// One account holds at most three quarters of the request memory budget, whatever its sessions
// send: while one session of a store account holds an AddReportObj of 12 MiB one byte short, a
// second session's AddReportObj of 14 MiB, which would take the account past its share (25.5 MiB
// of 34 MiB), is refused as its bytes come and gives back what it took, with the reason in the
// log; a request of another account is served meanwhile.
TEST(ServerCore, OneAccountHoldsAtMostAShareOfTheBudget)
{
    KLT_ReportCapture log;
    HeldMemory held;
    CoreServer server("F\tMaxRequestMemory\t" + std::to_string(34u << 20) + "\nF\tStallTimeout\t3600000\n");
    ASSERT_TRUE(server.Running());
    held.Watch(server.Server().GetRequestMemory());
    ASSERT_TRUE(server.core->Accounts().AddUser("writer", "writer secret", KLT_PERM_STORE, nullptr));
    auto report_frame = [](size_t padding) {
        KLT_NetMessage m;
        m.Init("AddReportObj");
        m.SetControlCode(KLT_NET_CODE_COMMAND);
        m.SetSequence(2);
        m.GetData()->AddField("ReportsMode", KLT_U32(0), 0);
        m.GetData()->AddConfigObj("ReportObj")->AddField("ReportImage", std::string(padding, 'p').c_str(), 0);
        return RawPeer::Encode(m);
    };
    const std::string first_frame = report_frame(12u << 20), second_frame = report_frame(14u << 20);
    const KLT_U64 first_data = first_frame.size() - KLT_NET_HEADER_SIZE - std::strlen("AddReportObj");
    bool in = false;
    auto first = LogOnFrom(server.Port(), "127.0.0.2", "writer", "writer secret", &in);
    ASSERT_TRUE(in);
    auto second = LogOnFrom(server.Port(), "127.0.0.3", "writer", "writer secret", &in);
    ASSERT_TRUE(in);
    ASSERT_TRUE(first->Send(first_frame.substr(0, first_frame.size() - 1)));
    ASSERT_TRUE(held.WaitFor([&](KLT_U64 used) { return used == first_data; }));
    held.ResetPeak();
    ASSERT_TRUE(second->Send(second_frame.substr(0, second_frame.size() - 1)));
    ASSERT_TRUE(held.WaitAfterPeak(first_data + (8u << 20), [&](KLT_U64 used) { return used == first_data; }));

    auto other = server.Connect();
    auto request = std::make_unique<KLT_ConfigObj>("UserObj");
    request->AddField("Permissions", KLT_PERM_ALL, 0);
    request->AddField("Padding", std::string(3u << 20, 'p').c_str(), 0);
    EXPECT_TRUE(other->SetUserObj("admin", request.get()));

    KLT_NetMessage reply;
    ASSERT_TRUE(second->Send(second_frame.substr(second_frame.size() - 1)) && second->Read(&reply));
    EXPECT_STREQ(reply.GetCommandName(), "ERR");
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "of account \"writer\" hold"), 1u);
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "of the 25.5 MiB they may hold of the request memory budget of 34.0 MiB"), 1u);
}

// Uploads in progress hold the bytes that have come of them, per account and in all, whatever
// number of sessions they come on: with 3 MiB for an account and 5 MiB in all, a second upload of
// 2 MiB of an account that holds one is refused at once; uploads of other accounts that announce
// 3 MiB and hold back all but a part hold only what came, so both are taken; the one whose bytes
// would pass the bound of all is refused at that chunk, and what it held is free again at once,
// for another upload; once an upload is imported (here refused, not being a report) or its
// connection closes, its bytes are free again. The test waits for the server to count each
// chunk through its seam.
TEST(ServerCore, UploadsInProgressHoldTheBytesThatCame)
{
    constexpr KLT_U64 kMiB = 1u << 20;
    AwaitedReports log;
    CoreServer server("F\tMaxUploadBytesPerAccount\t" + std::to_string(3 * kMiB) + "\nF\tMaxUploadBytes\t" +
                      std::to_string(5 * kMiB) + "\n");
    ASSERT_TRUE(server.Running());
    for (const char *name : {"writer", "other"})
        ASSERT_TRUE(server.core->Accounts().AddUser(name, "store secret", KLT_PERM_STORE, nullptr));
    std::mutex mutex;
    std::condition_variable counted;
    std::map<std::string, KLT_U64> holds;
    server.core->SetUploadHook([&](const std::string &name, KLT_U64 bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        holds[name] = bytes;
        counted.notify_all();
    });
    auto holding = [&](const HeldUpload &upload, KLT_U64 bytes) {
        std::unique_lock<std::mutex> lock(mutex);
        return counted.wait_for(lock, kOutsideEvent, [&] { return holds[upload.Name()] == bytes; });
    };
    auto session = [&](const char *user, const char *password) {
        auto c = server.Connect(false);
        KLT_U32 status = 0, id = 0, permissions = 0;
        EXPECT_TRUE(c->Login(user, password, &status, &id, &permissions));
        return std::make_unique<HeldUpload>(std::move(c));
    };
    auto uploaded = session("writer", "store secret");
    ASSERT_EQ(uploaded->Announce(2 * kMiB), 0u);
    ASSERT_TRUE(uploaded->Send(2 * kMiB));
    ASSERT_EQ(uploaded->End(), 0u);
    EXPECT_EQ(session("writer", "store secret")->Announce(2 * kMiB), KLT_NET_ERR_UPLOAD_BOUND);
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "the account's uploads in progress hold 2097152 bytes of the 3145728"), 1u);
    // Two uploads of 3 MiB held back after their first MiB: 4 MiB in all.
    auto admins = session("admin", "admin secret"), others = session("other", "store secret");
    for (HeldUpload *held : {admins.get(), others.get()}) {
        ASSERT_EQ(held->Announce(3 * kMiB), 0u);
        ASSERT_TRUE(held->Send(kMiB));
        ASSERT_TRUE(holding(*held, kMiB));
    }
    ASSERT_TRUE(others->Send(kMiB)); // 5 MiB
    ASSERT_TRUE(holding(*others, 2 * kMiB));
    ASSERT_TRUE(admins->Send(kMiB)); // would be 6: refused
    ASSERT_TRUE(log.WaitFor(KLT_LOG_NOTICE, "orvserver: upload of 3145728 bytes of \"admin\" refused after 2097152 "
                                            "bytes - all uploads in progress hold 4194304 bytes of the 5242880"));
    auto again = session("other", "store secret");
    ASSERT_EQ(again->Announce(kMiB), 0u);
    ASSERT_TRUE(again->Send(kMiB));
    EXPECT_EQ(again->End(), 0u);
    ASSERT_TRUE(admins->Send(kMiB));
    EXPECT_EQ(admins->End(), KLT_NET_ERR_UPLOAD_BOUND);

    KLT_U32 status = 0, id = 0;
    EXPECT_FALSE(uploaded->Client()->ImportReport(0, uploaded->Name().c_str(), &status, &id));
    EXPECT_EQ(session("writer", "store secret")->Announce(2 * kMiB), 0u);
    others.reset();
    ASSERT_TRUE(server.core->WaitForClosed(3));
    EXPECT_EQ(session("other", "store secret")->Announce(2 * kMiB), 0u);
}

// The check of an import draws what it holds (the user list, the names of the directories open
// at once) from the report memory budget that loaded reports and reads share: with most of the
// budget held elsewhere, an import whose check would hold more is refused with the reason, and
// a small one still goes in; once the budget is free again the large one is stored.
TEST(ServerCore, ImportChecksShareTheReportMemoryBudget)
{
    KLT_ReportCapture log;
    ReportStoreEnv env;
    constexpr KLT_U64 kBudget = 64u << 20, kFree = 2u << 20;
    CoreServer server("F\tMaxReportMemory\t" + std::to_string(kBudget) + "\n");
    ASSERT_TRUE(server.Running());
    auto importer = server.Connect();
    auto save = [&](KLT_SizeReport &report, const char *file) {
        KLT_U32 error = 0;
        std::string path = env.Path(file);
        EXPECT_TRUE(report.Save(path.c_str(), nullptr, nullptr, &error));
        return path;
    };
    auto import = [&](const std::string &local) {
        char name[260] = "";
        KLT_U32 error = 0, status = 0, id = 0;
        return importer->GetNextReportFileName(name) &&
               importer->GetNetTransport()->UploadFile(local.c_str(), name, 1, &error, nullptr) &&
               importer->ImportReport(0, name, &status, &id);
    };
    // One directory of 20,000 names of 200 bytes (4 MB of names, a small file).
    KLT_SizeReport names(&env.config, env.user.get(), &env.params);
    FillSmallReport(names, ReportTexts{}, 1000, 1);
    {
        KLT_SizeTreeWriter w(names.GetSizeTree());
        KLT_SizeTree *dir = w.AddDirectory(names.GetSizeTree(), "/many", 5, {});
        std::string name(200, 'n');
        for (int i = 0; i < 20000; ++i) {
            const std::string digits = std::to_string(i);
            name.replace(0, digits.size(), digits);
            KLT_SizeEntryInfo info;
            w.AddFile(dir, name.c_str(), name.size(), info, 0);
        }
        names.SetTotalDirs(names.GetTotalDirs() + 1);
        names.SetTotalFiles(names.GetTotalFiles() + 20000);
    }
    // 8,000 users of 200-byte names (a list of about 4 MB once decoded).
    KLT_SizeReport users(&env.config, env.user.get(), &env.params);
    FillSmallReport(users, ReportTexts{}, 2000, 1);
    for (int i = 0; i < 8000; ++i) {
        KLT_UserInfo *u = nullptr;
        ASSERT_TRUE(users.GetUserList()->AddUser((std::to_string(i) + std::string(200, 'u')).c_str(), &u));
    }
    KLT_SizeReport small(&env.config, env.user.get(), &env.params);
    FillSmallReport(small, ReportTexts{}, 3000, 50);
    const std::string large[] = {save(names, "names.msr"), save(users, "users.msr")};
    const std::string little = save(small, "small.msr");

    KLT_ReportMemory *account = server.core->Store()->GetMemoryAccount();
    std::string why;
    ASSERT_TRUE(account->Take(kBudget - kFree, kBudget - kFree, &why)) << why;
    for (const std::string &local : large) {
        EXPECT_FALSE(import(local)) << local;
        const char *reason = "of the report memory budget of 64.0 MiB; try again later";
        EXPECT_GE(log.Count(KLT_LOG_NOTICE, reason) + log.Count(KLT_LOG_ERROR, reason), 1u) << local;
        EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "refused - "), 1u) << local;
        log.Clear();
    }
    EXPECT_TRUE(import(little));
    account->Give(kBudget - kFree);
    for (const std::string &local : large)
        EXPECT_TRUE(import(local)) << local;
    EXPECT_EQ(server.core->Store()->GetLoadedMemory(), 0u) << "each check gave back what it drew";
}

// A directory's listing takes its memory from the request memory budget as it is written: a
// listing that needs more than the whole budget (1 MiB) is answered ERR, never in part, with the
// reason in the log, and the session goes on; while another session of its account holds most
// of the account's share of the budget at its unfinished frame (held past the stall time-out),
// even a short listing gets ERR, to try again later; once that frame has gone, the listing
// comes whole. Nothing stays held after either answer.
TEST(ServerCore, DirectoryListingsAreHeldToTheRequestMemoryBudget)
{
    KLT_ReportCapture log;
    char tmpl[] = "/tmp/orv-tree-XXXXXX";
    const std::string tree = ::mkdtemp(tmpl);
    fs::create_directories(tree + "/many");
    fs::create_directories(tree + "/few");
    for (int i = 0; i < 3000; ++i)
        std::ofstream(tree + "/many/" + std::string(100, 'n') + std::to_string(i));
    for (const char *name : {"a", "b", "c"})
        std::ofstream(tree + "/few/" + name);
    HeldMemory held;
    CoreServer server("F\tMaxRequestMemory\t" + std::to_string(1u << 20) + "\nF\tAllowedTree\t" + tree +
                      "\nF\tStallTimeout\t3600000\n");
    ASSERT_TRUE(server.Running());
    held.Watch(server.Server().GetRequestMemory());
    auto wait_held = [&](auto reached) { return held.WaitFor(reached); };

    auto client = server.Connect();
    KLT_Directory dir;
    KLT_U32 error = 0, status = 0;
    EXPECT_FALSE(client->GetDirectory((tree + "/many").c_str(), "*", 0, 0, 0, &error, &dir));
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "GetDirectory of connection"), 1u);
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "from 127.0.0.1 refused - it would take about"), 1u);
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "more than the request memory budget of 1.0 MiB"), 1u);
    EXPECT_TRUE(wait_held([](KLT_U64 used) { return used == 0; }));
    EXPECT_TRUE(client->GetStatus(&status));

    RawPeer first(server.Port(), "127.0.0.2");
    ASSERT_TRUE(first.Hello());
    KLT_NetMessage reply, large;
    ASSERT_TRUE(first.Send(first.LogOnFrame("admin", "admin secret", 1)) && first.Read(&reply));
    ASSERT_STREQ(reply.GetCommandName(), "OK");
    large.Init("SetUserObj");
    large.SetControlCode(KLT_NET_CODE_COMMAND);
    large.SetSequence(2);
    large.GetData()->AddField("UserName", "admin", 0);
    large.GetData()->AddConfigObj("UserObj")->AddField("Padding", std::string((768u << 10) - (32u << 10), 'p').c_str(), 0);
    const std::string frame = RawPeer::Encode(large);
    ASSERT_TRUE(first.Send(frame.substr(0, frame.size() - 1)));
    ASSERT_TRUE(wait_held([](KLT_U64 used) { return used >= (768u << 10) - (32u << 10); }));
    EXPECT_FALSE(client->GetDirectory((tree + "/few").c_str(), "*", 0, 0, 0, &error, &dir));
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "of the request memory budget of 1.0 MiB; try again later"), 1u);

    ASSERT_TRUE(::shutdown(first.Fd(), SHUT_RDWR) == 0);
    ASSERT_TRUE(wait_held([](KLT_U64 used) { return used == 0; }));
    ASSERT_TRUE(client->GetDirectory((tree + "/few").c_str(), "*", 0, 0, 0, &error, &dir)) << error;
    EXPECT_EQ(dir.GetFileList()->count, 3u);
    EXPECT_TRUE(wait_held([](KLT_U64 used) { return used == 0; }));
    fs::remove_all(tree);
}

// A listing larger than a reply may carry (MaxFrame of 1 MiB here) is refused whole, saying so in
// the log, and the session goes on; a listing within the bound comes.
TEST(ServerCore, ListingsLargerThanAReplyAreRefused)
{
    KLT_ReportCapture log;
    char tmpl[] = "/tmp/orv-tree-XXXXXX";
    const std::string tree = ::mkdtemp(tmpl);
    fs::create_directories(tree + "/many");
    for (int i = 0; i < 6000; ++i)
        std::ofstream(tree + "/many/" + std::string(100, 'n') + std::to_string(i));
    CoreServer server("F\tMaxFrame\t" + std::to_string(1u << 20) + "\nF\tAllowedTree\t" + tree + "\n");
    ASSERT_TRUE(server.Running());
    auto client = server.Connect();
    KLT_Directory dir;
    KLT_U32 error = 0, status = 0;
    EXPECT_FALSE(client->GetDirectory((tree + "/many").c_str(), "*", 0, 0, 0, &error, &dir));
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "GetDirectory refused - the listing is larger than a reply may carry"), 1u);
    EXPECT_TRUE(client->GetStatus(&status));
    ASSERT_TRUE(client->GetDirectory((tree + "/many").c_str(), "*0", 0, 0, 0, &error, &dir)) << error;
    EXPECT_EQ(dir.GetFileList()->count, 600u);
    fs::remove_all(tree);
}

namespace {

// Lists tree/a/b after the hook swapped the directory at swapped (tree/a or tree/a/b) for a link
// to a directory outside the tree that holds "secret": what went wrong, empty when nothing.
std::string ListSwappedForALink(const std::string &swapped_rel)
{
    KLT_ReportCapture quiet;
    char tmpl[] = "/tmp/orv-tree-XXXXXX", out_tmpl[] = "/tmp/orv-outside-XXXXXX";
    const std::string tree = ::mkdtemp(tmpl), outside = ::mkdtemp(out_tmpl);
    fs::create_directories(tree + "/a/b");
    fs::create_directories(outside + "/b");
    std::ofstream(tree + "/a/b/inside");
    std::ofstream(outside + "/secret");
    std::ofstream(outside + "/b/secret");
    std::string why;
    {
        CoreServer server("F\tAllowedTree\t" + tree + "\n");
        auto client = server.Connect();
        KLT_Directory dir;
        KLT_U32 error = 0;
        if (!server.Running() || !client->GetDirectory((tree + "/a/b").c_str(), "*", 0, 0, 0, &error, &dir) ||
            !dir.IsFileExists("inside"))
            why = "the listing before the swap failed";
        KLT_Directory file;
        if (client->GetDirectory((tree + "/a/b/inside").c_str(), "*", 0, 0, 0, &error, &file) || error != ENOTDIR)
            why += "; a file was not answered ENOTDIR: " + std::to_string(error);
        const std::string swapped = tree + "/" + swapped_rel;
        server.core->SetConfineHook([&] {
            fs::rename(swapped, swapped + ".old");
            fs::create_directory_symlink(outside, swapped);
        });
        KLT_Directory leaked;
        if (why.empty() && client->GetDirectory((tree + "/a/b").c_str(), "*", 0, 0, 0, &error, &leaked))
            why = "the swapped directory was listed";
        if (leaked.IsFileExists("secret"))
            why += "; the listing holds a name from outside";
        if (why.empty() && quiet.Count(KLT_LOG_NOTICE, "GetDirectory refused - the path lies outside the allowed trees") != 1)
            why = "not refused as a path outside";
        server.core->SetConfineHook({});
    }
    fs::remove_all(tree);
    fs::remove_all(outside);
    return why;
}

} // namespace

// A directory on the path swapped for a link between the check and the listing (at the end of the
// path or in its middle) is refused as a path outside, whether openat2 is there or a filter
// refuses it and names are opened one by one.
TEST(ServerCore, ListingsRefuseADirectorySwappedForALink)
{
    for (const char *swapped : {"a/b", "a"}) {
        EXPECT_EQ(ListSwappedForALink(swapped), "") << swapped;
#if !defined(__SANITIZE_THREAD__) // a child forked from this threaded process may not start the server's threads
        if (!CanRefuseCalls())
            continue;
        for (int error : {ENOSYS, EPERM}) {
            const std::vector<RefusedCall> refused = {{SYS_openat2, error}};
            EXPECT_EQ(InRefusingChild(refused, [&] { return ListSwappedForALink(swapped); }), "")
                << swapped << " with " << RefusalsName(refused);
        }
#endif
    }
}

namespace {

// The names of a report's tree below its top, each with its size.
void Names(KLT_SizeTree *tree, std::map<std::string, KLT_U64> *names)
{
    for (tagKLT_SIZE_LIST_ITEM *i = tree->GetFirstItem(); i; i = i->GetNext()) {
        (*names)[i->GetName()] = i->GetSize();
        if (i->GetSubTree())
            Names(i->GetSubTree(), names);
    }
}

// Runs the profile "scan" of the inputs to its end, with the hooks called right before its start
// and right after: what went wrong, or empty with the names of its report and its status.
std::string Scan(CoreServer &server, const std::vector<std::string> &inputs, const std::function<void()> &starting,
                 const std::function<void()> &started, std::map<std::string, KLT_U64> *names, KLT_U32 *status)
{
    ReportStoreEnv env;
    auto admin = server.Connect();
    KLT_SizeCommand command(env.user.get());
    if (!server.Running() || !admin->AddCommand("scan") || !admin->GetCommand("scan", &command))
        return "the profile cannot be set up";
    for (const std::string &input : inputs)
        if (!command.AddInputDir(input.c_str()))
            return "the profile cannot be set up";
    KLT_U32 task = 0;
    if (!admin->SetCommand("scan", &command))
        return "the profile cannot be set up";
    if (starting)
        starting();
    if (!admin->StartCommand("scan", 0, &task))
        return "the scan did not start";
    if (started)
        started();
    // The scan runs on the server's thread: its end is awaited.
    if (!server.core->WaitForTask(task))
        return "no such task";
    auto ended = server.core->FindTask(task);
    *status = ended->final_status;
    std::string file;
    {
        std::lock_guard<std::mutex> guard(server.core->StoreLock());
        KLT_SizeReportInfo *info = nullptr;
        if (server.core->Store()->GetReportInfo(0, ended->report_id, &info))
            file = info->GetFileName();
    }
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    KLT_U32 error = 0;
    if (file.empty() || !report.Load(file.c_str(), 1, nullptr, &error))
        return "the report was not stored";
    Names(report.GetSizeTree(), names);
    return "";
}

// A profile input tree/a swapped for a link to a directory outside the tree that holds three
// files: while its check at the scan's start opens it (during_check), or once it is checked
// (while the scan of the input before it, tree/first, is held). What went wrong, empty when
// nothing.
std::string ScanSwappedForALink(bool during_check)
{
    KLT_ReportCapture quiet;
    char tmpl[] = "/tmp/orv-tree-XXXXXX", out_tmpl[] = "/tmp/orv-outside-XXXXXX";
    const std::string tree = ::mkdtemp(tmpl), outside = ::mkdtemp(out_tmpl), input = tree + "/a";
    fs::create_directories(input);
    fs::create_directories(tree + "/first");
    std::ofstream(input + "/inside");
    std::ofstream(tree + "/first/file");
    for (const char *name : {"secret1", "secret2", "secret3"})
        std::ofstream(outside + "/" + name);
    auto swap = [&] {
        fs::rename(input, input + ".old");
        fs::create_directory_symlink(outside, input);
    };
    std::string why;
    {
        CoreServer server("F\tAllowedTree\t" + tree + "\n");
        std::map<std::string, KLT_U64> names;
        KLT_U32 status = 0;
        if (during_check) {
            std::atomic<bool> swapped{false};
            auto check_swaps = [&] {
                server.core->SetConfineHook([&] {
                    if (!swapped.exchange(true))
                        swap();
                });
            };
            why = Scan(server, {input}, check_swaps, {}, &names, &status);
            why = why == "the scan did not start" ? "" : "the scan started: " + why;
            server.core->SetConfineHook({});
        } else {
            KLT_ScanGate::Close();
            why = Scan(server, {tree + "/first", input}, {},
                       [&] {
                           if (KLT_ScanGate::WaitHeld(1, 60000))
                               swap();
                           KLT_ScanGate::Open();
                       },
                       &names, &status);
            KLT_ScanGate::Open();
            if (why.empty() && (status != 1 || names.count("inside") != 1 || names.count("file") != 1))
                why = "the scan did not read what was checked: status " + std::to_string(status);
        }
        for (const char *name : {"secret1", "secret2", "secret3"})
            if (names.count(name))
                why += std::string(" the scan read ") + name;
    }
    fs::remove_all(tree);
    fs::remove_all(outside);
    return why;
}

} // namespace

// A profile input swapped for a link while the check at the scan's start opens it is refused, and
// the scan does not start, whether openat2 is there or a filter refuses it and names are opened
// one by one; one swapped once it is checked is read as it was checked, from the descriptor the
// check opened, never by its path again.
TEST(ServerCore, ScansReadTheInputsTheirCheckOpened)
{
    EXPECT_EQ(ScanSwappedForALink(true), "");
    EXPECT_EQ(ScanSwappedForALink(false), "");
#if !defined(__SANITIZE_THREAD__) // a child forked from this threaded process may not start the server's threads
    if (!CanRefuseCalls())
        return;
    for (int error : {ENOSYS, EPERM}) {
        const std::vector<RefusedCall> refused = {{SYS_openat2, error}};
        EXPECT_EQ(InRefusingChild(refused, [] { return ScanSwappedForALink(true); }), "") << RefusalsName(refused);
    }
#endif
}

// Where the server's user configuration follows links ("Process Directory Links and Junctions"),
// a scan follows a link only to a target inside the allowed trees: links to a directory and to a
// file elsewhere in the tree, written relative or absolute, are followed; links to a directory
// and to a file outside stay links, so that no name or size from outside reaches the report.
TEST(ServerCore, ScansFollowLinksOnlyInsideTheAllowedTrees)
{
    KLT_ReportCapture quiet;
    char tmpl[] = "/tmp/orv-tree-XXXXXX", out_tmpl[] = "/tmp/orv-outside-XXXXXX";
    const std::string tree = ::mkdtemp(tmpl), outside = ::mkdtemp(out_tmpl), input = tree + "/a";
    fs::create_directories(input);
    fs::create_directories(tree + "/b");
    fs::create_directories(outside + "/dir");
    std::ofstream(input + "/kept") << "k";
    std::ofstream(tree + "/b/reached") << "rr";
    std::ofstream(tree + "/c.txt") << "cccc";
    std::ofstream(outside + "/dir/secret-name") << "s";
    std::ofstream(outside + "/secret-file") << std::string(12345, 's');
    fs::create_directory_symlink("../b", input + "/in-dir");
    fs::create_symlink(tree + "/c.txt", input + "/in-file");
    fs::create_directory_symlink(outside + "/dir", input + "/out-dir");
    fs::create_symlink(outside + "/secret-file", input + "/out-file");
    {
        CoreServer server("F\tAllowedTree\t" + tree + "\n");
        const char *option = "Process Directory Links and Junctions";
        KLT_SizeConfigUser *user = server.core->UserConfig();
        ASSERT_TRUE(user->SetAdvancedOption(option, 1) || user->GetAdvancedOptions()->AddField(option, KLT_U32(1), 0));
        ASSERT_EQ(user->GetAdvancedOption(option), 1);
        std::map<std::string, KLT_U64> names;
        KLT_U32 status = 0;
        ASSERT_EQ(Scan(server, {input}, {}, {}, &names, &status), "");
        EXPECT_EQ(names.count("reached"), 1u);
        EXPECT_EQ(names["in-file"], 4u);
        EXPECT_EQ(names.count("secret-name"), 0u);
        EXPECT_NE(names["out-file"], 12345u);
        EXPECT_EQ(names.count("out-dir"), 1u);
    }
    fs::remove_all(tree);
    fs::remove_all(outside);
}

// A directory whose reading fails is answered the system's error, never an empty listing read;
// EPERM is answered EACCES, as its number is the status of a listing read.
TEST(ServerCore, ListingsThatCannotBeReadAnswerTheError)
{
#if !defined(__SANITIZE_THREAD__) // a child forked from this threaded process may not start the server's threads
    if (!CanRefuseCalls())
        GTEST_SKIP() << "no system-call filter here";
    for (auto [refused, answered] : {std::pair{EIO, EIO}, {EPERM, EACCES}}) {
        // The reading is refused in the thread that lists, once the path is found inside.
        const std::vector<RefusedCall> calls = {{SYS_getdents64, refused}};
        EXPECT_EQ(InRefusingChild({},
                                  [&, answered = answered]() -> std::string {
                                      KLT_ReportCapture quiet;
                                      char tmpl[] = "/tmp/orv-tree-XXXXXX";
                                      const std::string tree = ::mkdtemp(tmpl);
                                      std::ofstream(tree + "/inside");
                                      std::string why;
                                      {
                                          CoreServer server("F\tAllowedTree\t" + tree + "\n");
                                          server.core->SetConfineHook([&] { RefuseInThisThread(calls); });
                                          auto client = server.Connect();
                                          KLT_Directory dir;
                                          KLT_U32 error = 0;
                                          if (client->GetDirectory(tree.c_str(), "*", 0, 0, 0, &error, &dir))
                                              why = "listed, with " + std::to_string(dir.GetFileList()->count) +
                                                    " files";
                                          else if (error != static_cast<KLT_U32>(answered))
                                              why = "answered " + std::to_string(error);
                                      }
                                      fs::remove_all(tree);
                                      return why;
                                  }),
                  "")
            << RefusalsName(calls);
    }
#endif
}

namespace {

// A client of the server logged on as the account (its password: the name and " secret"); null
// when it cannot log on.
std::unique_ptr<KLT_OrvandiInterface> LogOnAs(CoreServer &server, const char *user)
{
    auto c = server.Connect(false);
    KLT_U32 status = 0, id = 0, permissions = 0;
    if (!c->Login(user, (std::string(user) + " secret").c_str(), &status, &id, &permissions))
        return nullptr;
    return c;
}

// The accounts (each with its password as LogOnAs gives it) and `reports` small reports stored.
void AccountsAndReports(CoreServer &server, std::initializer_list<std::pair<const char *, KLT_U32>> accounts,
                        int reports)
{
    for (const auto &[name, permissions] : accounts)
        ASSERT_TRUE(
            server.core->Accounts().AddUser(name, (std::string(name) + " secret").c_str(), permissions, nullptr));
    ReportStoreEnv env;
    for (int i = 0; i < reports; ++i) {
        KLT_SizeReport report(&env.config, env.user.get(), &env.params);
        const std::string label = "label" + std::to_string(i);
        ReportTexts texts;
        texts.label = label.c_str();
        FillSmallReport(report, texts, 1000 + i, 3);
        KLT_U32 id = 0;
        ASSERT_TRUE(server.core->Store()->AddReport(nullptr, &report, &id, nullptr));
    }
}

// The views the store holds for all sessions.
KLT_U32 StoreViews(CoreServer &server)
{
    std::lock_guard<std::mutex> guard(server.core->StoreLock());
    return server.core->Store()->GetReportViews()->Count();
}

} // namespace

// A view belongs to the session that made it: every request on it from another account's
// session fails as one on a missing view does, and leaves it whole; a log-on of its connection
// as another account, and the end of the connection, delete it.
TEST(ServerCore, ReportViewsBelongToTheSessionThatMadeThem)
{
    KLT_ReportCapture log;
    CoreServer server;
    ASSERT_TRUE(server.Running());
    AccountsAndReports(server, {{"reader", KLT_PERM_READ}, {"other", KLT_PERM_READ}}, 2);
    auto reader = LogOnAs(server, "reader");
    auto other = LogOnAs(server, "other");
    ASSERT_TRUE(reader && other);
    KLT_U32 mine = KLT_NO_ID, theirs = KLT_NO_ID;
    ASSERT_TRUE(reader->AddReportView(0, 0, 0, 0, "", &mine));
    ASSERT_TRUE(other->AddReportView(0, 0, 0, 0, "", &theirs));
    using Request = std::function<int(KLT_OrvandiInterface *, KLT_U32)>;
    const std::pair<const char *, Request> requests[] = {
        {"AnalyzeReports", [](KLT_OrvandiInterface *c, KLT_U32 id) { return c->AnalyzeReports(id, 0); }},
        {"GetReportViewObj",
         [](KLT_OrvandiInterface *c, KLT_U32 id) {
             KLT_ConfigObj *o = nullptr;
             const int ok = c->GetReportViewObj(id, &o);
             if (ok)
                 o->Destroy();
             return ok;
         }},
        {"DeleteReportView", [](KLT_OrvandiInterface *c, KLT_U32 id) { return c->DeleteReportView(id); }},
    };
    const KLT_U32 missing = 999;
    for (const auto &[name, request] : requests) {
        EXPECT_FALSE(request(other.get(), mine)) << name;
        EXPECT_FALSE(request(reader.get(), theirs)) << name;
        EXPECT_FALSE(request(reader.get(), missing)) << name;
        EXPECT_TRUE(request(reader.get(), mine)) << name << ": the view is whole after the other's tries";
    }
    for (KLT_U32 id : {mine, missing})
        EXPECT_EQ(log.Count(KLT_LOG_NOTICE,
                            ("orvserver: DeleteReportView refused - the session holds no view " + std::to_string(id))
                                .c_str()),
                  1u)
            << "another's view is told as a missing one is";
    EXPECT_EQ(StoreViews(server), 1u); // the other's
    // A log-on as another account begins another session, without the views of the one before.
    KLT_U32 before = KLT_NO_ID;
    ASSERT_TRUE(reader->AddReportView(0, 0, 0, 0, "", &before));
    KLT_U32 status = 0, id = 0, permissions = 0;
    ASSERT_TRUE(reader->Login("other", "other secret", &status, &id, &permissions));
    EXPECT_EQ(StoreViews(server), 1u);
    EXPECT_FALSE(reader->AnalyzeReports(before, 0));
    // The same account again keeps the session and its views.
    KLT_U32 kept = KLT_NO_ID;
    ASSERT_TRUE(reader->AddReportView(0, 0, 0, 0, "", &kept));
    ASSERT_TRUE(reader->Login("other", "other secret", &status, &id, &permissions));
    EXPECT_TRUE(reader->AnalyzeReports(kept, 0));
    // Each connection's end deletes its views.
    reader.reset();
    other.reset();
    ASSERT_TRUE(server.core->WaitForClosed(2));
    EXPECT_EQ(StoreViews(server), 0u);
}

// A read account's views hold their memory of the request memory budget under the account: the
// views of one account at most a quarter of it, and those of all sessions together at most half
// (of 1 MiB here), so that the other half stays for requests and one account's views never shut
// the others out. Past that AddReportView is refused until a view is deleted or a session ends,
// which gives all of its views' memory back.
TEST(ServerCore, ViewsAreHeldToTheirSharesOfTheRequestMemory)
{
    KLT_ReportCapture log;
    CoreServer server("F\tMaxRequestMemory\t" + std::to_string(1u << 20) + "\n");
    ASSERT_TRUE(server.Running());
    AccountsAndReports(server, {{"reads", KLT_PERM_READ}, {"other", KLT_PERM_READ}}, 2);
    KLT_NetMemoryBudget &budget = server.Server().GetRequestMemory();
    // Owners of names of one length: a view holds as much under each.
    const KLT_U64 each = KLT_SessionViews::GetMemoryBound(2, "account \"reads\""), half = budget.GetLimit() / 2;
    auto reader = LogOnAs(server, "reads");
    auto other = LogOnAs(server, "other");
    auto admin = server.Connect();
    ASSERT_TRUE(reader && other);
    // The views each client makes until one is refused.
    auto fill = [&](KLT_OrvandiInterface *c) {
        KLT_U64 made = 0;
        KLT_U32 view = KLT_NO_ID;
        while (made < budget.GetLimit() / each && c->AddReportView(0, 0, 0, 0, "", &view))
            ++made;
        return made;
    };
    const KLT_U64 share = half / 2 / each;
    EXPECT_EQ(fill(reader.get()), share);
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "orvserver: AddReportView refused - it would take about"), 1u);
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "the report views of account \"reads\" hold"), 1u);
    EXPECT_EQ(budget.GetUsed("account \"reads\""), share * each);
    EXPECT_EQ(fill(other.get()), share) << "another account's views find their share";
    const KLT_U64 rest = (half - 2 * share * each) / each;
    EXPECT_EQ(fill(admin.get()), rest);
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "the report views of all sessions hold"), 1u);
    EXPECT_EQ(budget.GetUsed(), (2 * share + rest) * each);
    // Deleting one makes room for one.
    ASSERT_TRUE(reader->DeleteReportView(0));
    EXPECT_EQ(fill(other.get()), 0u);
    EXPECT_EQ(fill(admin.get()), 1u);
    reader.reset();
    ASSERT_TRUE(server.core->WaitForClosed(1));
    EXPECT_EQ(budget.GetUsed("account \"reads\""), 0u);
    EXPECT_EQ(budget.GetUsed(), (share + rest + 1) * each);
    EXPECT_EQ(StoreViews(server), share + rest + 1);
    EXPECT_EQ(fill(other.get()), 0u);
    EXPECT_EQ(fill(admin.get()), share - rest - 1) << "the administrator's views reach their share";
}

// The replies that grow with the store, the index and a view's form, take their memory from the
// request memory budget while they are built and sent: each holds at least its text meanwhile,
// and nothing once it has gone. While another session holds the budget nearly whole at an
// unfinished frame, both are answered ERR, to try again later, and the session goes on; once
// that frame has gone they come whole.
TEST(ServerCore, RepliesOfTheStoreAreHeldToTheRequestMemoryBudget)
{
    KLT_ReportCapture log;
    HeldMemory held;
    CoreServer server("F\tMaxRequestMemory\t" + std::to_string(1u << 20) + "\nF\tStallTimeout\t3600000\n");
    ASSERT_TRUE(server.Running());
    KLT_NetMemoryBudget &budget = server.Server().GetRequestMemory();
    held.Watch(budget);
    AccountsAndReports(server, {{"reader", KLT_PERM_READ}}, 40);
    auto reader = LogOnAs(server, "reader");
    ASSERT_TRUE(reader);
    KLT_U32 view = KLT_NO_ID;
    ASSERT_TRUE(reader->AddReportView(0, 0, 0, 0, "", &view));
    ASSERT_TRUE(reader->AnalyzeReports(view, 0));
    const KLT_U64 views = budget.GetUsed();
    ASSERT_GT(views, 0u);
    // The records each reply carries as the client reads it; 0 for ERR.
    const struct
    {
        const char *name;
        std::function<KLT_U32()> whole;
    } replies[] = {
        {"GetReportIndexObj",
         [&]() -> KLT_U32 {
             KLT_SizeReportIndex index(nullptr, nullptr, nullptr);
             KLT_U32 status = 0;
             KLT_SizeReportInfo *last = nullptr;
             return reader->GetReportIndex(0, &status, &index) && index.GetReportInfo(0, 40 - 1, &last) &&
                            std::strcmp(last->GetLabel(), "label39") == 0
                        ? index.Count()
                        : 0;
         }},
        {"GetReportViewObj",
         [&]() -> KLT_U32 {
             KLT_SizeReportView copy(nullptr, 0);
             return reader->GetReportView(view, &copy) && copy.GetHosts()->Count() == 1 ? copy.GetReports()->Count()
                                                                                         : 0;
         }},
    };
    for (const auto &reply : replies) {
        SCOPED_TRACE(reply.name);
        held.ResetPeak();
        EXPECT_EQ(reply.whole(), 40u);
        EXPECT_TRUE(held.WaitAfterPeak(views + (64u << 10), [&](KLT_U64 used) { return used == views; }));
    }

    RawPeer other(server.Port(), "127.0.0.2");
    ASSERT_TRUE(other.Hello());
    KLT_NetMessage reply, large;
    ASSERT_TRUE(other.Send(other.LogOnFrame("admin", "admin secret", 1)) && other.Read(&reply));
    ASSERT_STREQ(reply.GetCommandName(), "OK");
    large.Init("SetUserObj");
    large.SetControlCode(KLT_NET_CODE_COMMAND);
    large.SetSequence(2);
    large.GetData()->AddField("UserName", "admin", 0);
    const KLT_U64 padding = budget.GetLimit() - views - (40u << 10);
    large.GetData()->AddConfigObj("UserObj")->AddField("Padding", std::string(padding, 'p').c_str(), 0);
    const std::string frame = RawPeer::Encode(large);
    ASSERT_TRUE(other.Send(frame.substr(0, frame.size() - 1)));
    ASSERT_TRUE(held.WaitFor([&](KLT_U64 used) { return used >= views + padding; }));
    for (const auto &reply : replies) {
        SCOPED_TRACE(reply.name);
        EXPECT_EQ(reply.whole(), 0u);
        EXPECT_EQ(log.Count(KLT_LOG_NOTICE, (std::string(reply.name) + " of connection").c_str()), 1u);
    }
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "of the request memory budget of 1.0 MiB; try again later"), 2u);

    ASSERT_TRUE(::shutdown(other.Fd(), SHUT_RDWR) == 0);
    ASSERT_TRUE(held.WaitFor([&](KLT_U64 used) { return used == views; }));
    for (const auto &reply : replies)
        EXPECT_EQ(reply.whole(), 40u) << reply.name;
    reader.reset();
    EXPECT_TRUE(held.WaitFor([](KLT_U64 used) { return used == 0; }));
}

// A profile's error log, which grows with the scanned tree (up to its bound of entries, each
// with a path), takes its memory from the request memory budget as its reply is built: a log
// larger than the budget (1 MiB here) is answered ERR with the reason in the log, never in
// part, and the session goes on; a short one comes whole.
TEST(ServerCore, ScanErrorLogsAreHeldToTheRequestMemoryBudget)
{
    KLT_ReportCapture log;
    char tmpl[] = "/tmp/orv-tree-XXXXXX";
    const std::string tree = ::mkdtemp(tmpl);
    std::ofstream(tree + "/file") << "x";
    CoreServer server("F\tMaxRequestMemory\t" + std::to_string(1u << 20) + "\nF\tAllowedTree\t" + tree + "\n");
    ASSERT_TRUE(server.Running());
    AccountsAndReports(server, {{"reader", KLT_PERM_READ}}, 0);
    std::map<std::string, KLT_U64> names;
    KLT_U32 status = 0;
    ASSERT_EQ(Scan(server, {tree}, {}, {}, &names, &status), "");
    // Filled as a scan of a tree of long names that cannot be read fills it.
    KLT_ProcessLog *errors = server.core->LastTaskOf("scan")->Errors();
    const std::string path = tree + "/" + std::string(2000, 'd');
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(errors->AddOperation(path.c_str(), "Permission denied"));
    auto reader = LogOnAs(server, "reader");
    ASSERT_TRUE(reader);
    KLT_ProcessLog read;
    EXPECT_FALSE(reader->GetCommandErrors("scan", &read));
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "GetCommandErrorsObj of connection"), 1u);
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "refused - it would take about"), 1u);
    errors->ClearAll();
    ASSERT_TRUE(errors->AddOperation(path.c_str(), "Permission denied"));
    ASSERT_TRUE(reader->GetCommandErrors("scan", &read));
    EXPECT_EQ(read.GetErrorCount(), 1u);
    fs::remove_all(tree);
}

// A view holds what its own records take: one of the reports that match its filter is made
// where a view of every report would not fit.
TEST(ServerCore, AFilteredViewHoldsWhatItsRecordsTake)
{
    KLT_ReportCapture log;
    CoreServer server("F\tMaxRequestMemory\t" + std::to_string(KLT_SessionViews::GetMemoryBound(40, "account \"reader\"")) + "\n");
    ASSERT_TRUE(server.Running());
    AccountsAndReports(server, {{"reader", KLT_PERM_READ}}, 40);
    auto reader = LogOnAs(server, "reader");
    ASSERT_TRUE(reader);
    KLT_U32 view = KLT_NO_ID;
    EXPECT_FALSE(reader->AddReportView(0, 0, 0, 0, "", &view));
    ASSERT_TRUE(reader->AddReportView(0, 1, KLT_REPORT_FILTER_LABEL, KLT_REPORT_FILTER_EQUALS, "label7", &view));
    EXPECT_EQ(server.Server().GetRequestMemory().GetUsed(), KLT_SessionViews::GetMemoryBound(1, "account \"reader\""));
    EXPECT_TRUE(reader->AnalyzeReports(view, 0));
}

// A view holds at least what the server keeps for it, the session's record of it included: the
// heap that many views matching no report take is within what they hold of the budget.
TEST(ServerCore, ViewsHoldWhatTheServerKeepsForThem)
{
    CoreServer server;
    ASSERT_TRUE(server.Running());
    AccountsAndReports(server, {{"reader", KLT_PERM_READ}}, 3);
    auto reader = LogOnAs(server, "reader");
    ASSERT_TRUE(reader);
    KLT_NetMemoryBudget &budget = server.Server().GetRequestMemory();
    KLT_U32 view = KLT_NO_ID;
    // The first makes the lists and maps the others join.
    ASSERT_TRUE(reader->AddReportView(0, 1, KLT_REPORT_FILTER_LABEL, KLT_REPORT_FILTER_EQUALS, "none", &view));
    const KLT_U64 held = budget.GetUsed();
    const size_t heap = ::mallinfo2().uordblks;
    constexpr int kViews = 4000;
    for (int i = 0; i < kViews; ++i)
        ASSERT_TRUE(reader->AddReportView(0, 1, KLT_REPORT_FILTER_LABEL, KLT_REPORT_FILTER_EQUALS, "none", &view));
    const KLT_U64 taken = ::mallinfo2().uordblks - heap, charged = budget.GetUsed() - held;
    EXPECT_LE(taken, charged + (64u << 10)) << taken / kViews << " bytes a view, " << charged / kViews << " held";
}

// A view id names one view at a time: where the store's count of ids has come round to an id that
// a session's view holds, another session's new view takes the next free id, and each session
// keeps its own view.
TEST(ServerCore, AViewIdInUseIsNeverGivenToAnother)
{
    KLT_ReportCapture log;
    CoreServer server;
    ASSERT_TRUE(server.Running());
    AccountsAndReports(server, {{"reader", KLT_PERM_READ}, {"other", KLT_PERM_READ}}, 2);
    auto reader = LogOnAs(server, "reader");
    auto other = LogOnAs(server, "other");
    ASSERT_TRUE(reader && other);
    KLT_U32 mine = KLT_NO_ID, next = KLT_NO_ID, theirs = KLT_NO_ID;
    ASSERT_TRUE(reader->AddReportView(0, 0, 0, 0, "", &mine));
    ASSERT_TRUE(reader->AddReportView(0, 0, 0, 0, "", &next));
    for (KLT_U32 wrapped : {mine, KLT_NO_ID}) {
        {
            std::lock_guard<std::mutex> guard(server.core->StoreLock());
            server.core->Store()->GetReportViews()->SetNextItemId(wrapped);
        }
        ASSERT_TRUE(other->AddReportView(0, 0, 0, 0, "", &theirs));
        EXPECT_NE(theirs, mine);
        EXPECT_NE(theirs, next);
        EXPECT_TRUE(other->AnalyzeReports(theirs, 0));
        EXPECT_FALSE(other->AnalyzeReports(mine, 0)) << "the reader's view stays the reader's";
        EXPECT_TRUE(reader->AnalyzeReports(mine, 0));
    }
    reader.reset();
    ASSERT_TRUE(server.core->WaitForClosed(1));
    EXPECT_EQ(StoreViews(server), 2u) << "the reader's views went with its session";
}

// A session whose account is deleted, or given another password, ends at once rather than at its
// next request: its views and its uploads not imported go with it.
TEST(ServerCore, ASessionEndsWhenItsAccountGoes)
{
    KLT_ReportCapture log;
    ReportStoreEnv env;
    CoreServer server;
    ASSERT_TRUE(server.Running());
    AccountsAndReports(server, {{"reader", KLT_PERM_READ}, {"keeper", KLT_PERM_READ | KLT_PERM_STORE}}, 2);
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    FillSmallReport(report, ReportTexts{}, 1000, 3);
    const std::string local = env.Path("upload.msr");
    KLT_U32 error = 0, view = KLT_NO_ID;
    ASSERT_TRUE(report.Save(local.c_str(), nullptr, nullptr, &error));
    auto reader = LogOnAs(server, "reader");
    auto keeper = LogOnAs(server, "keeper");
    ASSERT_TRUE(reader && keeper);
    ASSERT_TRUE(reader->AddReportView(0, 0, 0, 0, "", &view));
    char name[260] = "";
    ASSERT_TRUE(keeper->GetNextReportFileName(name));
    ASSERT_TRUE(keeper->GetNetTransport()->UploadFile(local.c_str(), name, 1, &error, nullptr));
    const std::string upload = server.core->Options().reports_dir + "/" + name;
    ASSERT_TRUE(fs::exists(upload));
    auto admin = server.Connect();
    ASSERT_TRUE(admin->DeleteUser("reader"));
    ASSERT_TRUE(server.core->WaitForClosed(1));
    EXPECT_EQ(StoreViews(server), 0u);
    EXPECT_EQ(server.Server().GetRequestMemory().GetUsed("account \"reader\""), 0u);
    KLT_U32 id = 0;
    ASSERT_TRUE(server.core->Accounts().SetUser("keeper", "another secret", KLT_PERM_READ | KLT_PERM_STORE, &id));
    ASSERT_TRUE(server.core->WaitForClosed(2));
    EXPECT_FALSE(fs::exists(upload));
    KLT_U32 status = 0;
    EXPECT_TRUE(admin->GetStatus(&status)) << "the administrator's own session holds";
}

// A session holds at most kSessionUploads upload names and uploads not imported at once; an
// import makes room again. Names handed to a session lapse when its connection logs on as
// another account.
TEST(ServerCore, UploadNamesBelongToTheSessionAndAreBounded)
{
    KLT_ReportCapture log;
    ReportStoreEnv env;
    CoreServer server;
    ASSERT_TRUE(server.Running());
    AccountsAndReports(server, {{"keeper", KLT_PERM_READ | KLT_PERM_STORE}}, 0);
    KLT_SizeReport report(&env.config, env.user.get(), &env.params);
    FillSmallReport(report, ReportTexts{}, 1000, 3);
    const std::string local = env.Path("upload.msr");
    KLT_U32 error = 0, status = 0, id = 0, permissions = 0;
    ASSERT_TRUE(report.Save(local.c_str(), nullptr, nullptr, &error));
    auto admin = server.Connect();
    std::vector<std::string> names;
    char name[260] = "";
    while (names.size() <= KLT_ServerCore::kSessionUploads && admin->GetNextReportFileName(name))
        names.push_back(name);
    ASSERT_EQ(names.size(), KLT_ServerCore::kSessionUploads);
    EXPECT_EQ(log.Count(KLT_LOG_NOTICE, "orvserver: GetNextReportFileName refused - the session holds 16 upload "
                                        "names and uploads not imported"),
              1u);
    ASSERT_TRUE(admin->GetNetTransport()->UploadFile(local.c_str(), names[0].c_str(), 1, &error, nullptr));
    EXPECT_FALSE(admin->GetNextReportFileName(name)) << "an upload not imported is held as its name was";
    ASSERT_TRUE(admin->ImportReport(0, names[0].c_str(), &status, &id));
    EXPECT_TRUE(admin->GetNextReportFileName(name));
    ASSERT_TRUE(admin->Login("keeper", "keeper secret", &status, &id, &permissions));
    EXPECT_FALSE(admin->GetNetTransport()->UploadFile(local.c_str(), names[1].c_str(), 1, &error, nullptr));
    EXPECT_TRUE(admin->GetNextReportFileName(name));
}

// A profile keeps its newest finished run while the next one runs no longer: runs one after
// another hold one run's scan, not one for each.
TEST(ServerCore, AProfileKeepsItsNewestRunOnly)
{
    KLT_ReportCapture quiet;
    ReportStoreEnv env;
    char tmpl[] = "/tmp/orv-tree-XXXXXX";
    const std::string tree = ::mkdtemp(tmpl);
    std::ofstream(tree + "/file") << "data";
    {
        CoreServer server("F\tAllowedTree\t" + tree + "\n");
        ASSERT_TRUE(server.Running());
        auto admin = server.Connect();
        KLT_SizeCommand command(env.user.get());
        ASSERT_TRUE(admin->AddCommand("scan") && admin->GetCommand("scan", &command));
        ASSERT_TRUE(command.AddInputDir(tree.c_str()) && admin->SetCommand("scan", &command));
        KLT_U32 last = 0;
        for (int run = 0; run < 3; ++run) {
            KLT_U32 task = 0;
            ASSERT_TRUE(admin->StartCommand("scan", 0, &task));
            ASSERT_TRUE(server.core->WaitForTask(task));
            EXPECT_EQ(server.core->Tasks().size(), 1u) << run;
            if (run > 0) {
                KLT_ConfigObj *labels = nullptr;
                EXPECT_FALSE(admin->GetTaskStatusLabels(last, &labels)) << "the run before is gone";
            }
            last = task;
        }
        KLT_ConfigObj *results = nullptr;
        ASSERT_TRUE(admin->GetCommandResultsObj("scan", &results));
        results->Destroy();
    }
    fs::remove_all(tree);
}
