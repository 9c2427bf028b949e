// Programs of one user editing one configuration at once, as windows, scheduled runs and a
// server do: each renames and changes a profile of its own, adds profiles and deletes its older
// ones, moves its input of a shared profile on and connects its network drive with a new log-in,
// saving after every round, for a given time. Some programs start again now and then; with
// --kill, a killer ends programs at random moments of their saves (SIGKILL).
//
// At the end the file must load and hold, for every program, the state of its last round that
// said it saved (a killed program's may be one round later: its save was cut off after the
// rename), each log-in on its own drive, and none of the profiles it deleted. After each save the
// program reads the file as a start does; a file that would not load is counted.
//
//   configprograms_bench [programs=8] [seconds=10] [--kill]
#include "bench_home.h"

#include "KLT_Report.h"
#include "KLT_SizeConfigUser.h"
#include "VRM_Config.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using User = KLT_SizeConfigUser;
using Clock = std::chrono::steady_clock;

std::unique_ptr<User> Program(VRM_Config *config, bool *ok)
{
    auto user = std::make_unique<User>(config, nullptr);
    *ok = user->Init(config, nullptr) && user->LoadConfig(config) == VRM_LOAD_OK;
    return user;
}

KLT_SizeCommand *Find(User &user, const std::string &name)
{
    KLT_SizeCommand *command = nullptr;
    return user.GetCommand(name.c_str(), &command) ? command : nullptr;
}

std::string Name(const char *what, int p, int round) { return what + std::to_string(p) + "-" + std::to_string(round); }

// One round of program p: what it changes, then the save. 1 when the save said it saved.
int Round(User &user, int p, int round)
{
    const std::string r = std::to_string(round);
    KLT_SizeCommand *own = Find(user, Name("own", p, round - 1));
    if (!own || !user.GetCommandList()->RenameCommand(own->GetName(), Name("own", p, round).c_str()))
        user.GetCommandList()->AddCommand(Name("own", p, round).c_str(), nullptr);
    if (KLT_SizeCommand *renamed = Find(user, Name("own", p, round)))
        renamed->SetReportTitle(r.c_str());
    user.GetCommandList()->AddCommand(Name("add", p, round).c_str(), nullptr);
    for (int old = round - 2; old >= 0 && old >= round - 6; --old)
        if (KLT_SizeCommand *gone = Find(user, Name("add", p, old)))
            user.GetCommandList()->DeleteCommand(gone->GetId());
    if (KLT_SizeCommand *shared = Find(user, "Shared")) {
        const std::string mine = "/p" + std::to_string(p) + "/";
        for (auto *it = shared->GetInputs()->GetHead(); it;) {
            auto *next = it->next;
            if (std::string(it->GetName()).rfind(mine, 0) == 0)
                shared->GetInputs()->DeleteListItem(it);
            it = next;
        }
        shared->AddInputDir((mine + r).c_str());
    }
    const std::string share = "//srv" + std::to_string(p) + "/share";
    KLT_NetDiskList *drives = user.GetNetDiskList();
    KLT_NetDisk *known = nullptr;
    if (drives->GetDiskNoCase(share.c_str(), &known)) {
        known->SetUserName(("u" + std::to_string(p) + "-" + r).c_str());
        known->SetPassword(("pw" + std::to_string(p) + "-" + r).c_str());
        known->SetLastConnectTime(known->GetLastConnectTime() + 1);
        drives->MoveDiskToHead(known->GetDiskId());
    } else {
        KLT_NetDisk disk;
        disk.SetShareName(share.c_str());
        disk.SetUseCustomLogin(1);
        disk.SetUserName(("u" + std::to_string(p) + "-" + r).c_str());
        disk.SetPassword(("pw" + std::to_string(p) + "-" + r).c_str());
        drives->AddDisk(&disk, nullptr);
    }
    return user.SaveConfig();
}

// What the file must hold of program p after its round `round`: empty when it does.
std::string Check(User &user, int p, int round)
{
    std::string wrong;
    const std::string r = std::to_string(round);
    KLT_SizeCommand *own = Find(user, Name("own", p, round));
    if (!own || std::string(own->GetReportTitle()) != r)
        wrong += " own profile;";
    for (auto *it = user.GetCommandList()->GetHead(); it; it = it->next) {
        const std::string name = it->GetValue()->GetName();
        if (name.rfind("own" + std::to_string(p) + "-", 0) == 0 && name != Name("own", p, round))
            wrong += " renamed profile under an old name " + name + ";";
        if (name.rfind("add" + std::to_string(p) + "-", 0) == 0 && name != Name("add", p, round) &&
            name != Name("add", p, round - 1))
            wrong += " deleted profile " + name + " back;";
    }
    if (!Find(user, Name("add", p, round)) || (round > 0 && !Find(user, Name("add", p, round - 1))))
        wrong += " added profile lost;";
    KLT_NetDisk *drive = nullptr;
    if (!user.GetNetDiskList()->GetDiskNoCase(("//srv" + std::to_string(p) + "/share").c_str(), &drive) ||
        std::string(drive->GetUserName()) != "u" + std::to_string(p) + "-" + r ||
        std::string(drive->GetPassword()) != "pw" + std::to_string(p) + "-" + r)
        wrong += " drive log-in;";
    std::set<std::string> inputs;
    if (KLT_SizeCommand *shared = Find(user, "Shared"))
        for (auto *it = shared->GetInputs()->GetHead(); it; it = it->next)
            if (std::string(it->GetName()).rfind("/p" + std::to_string(p) + "/", 0) == 0)
                inputs.insert(it->GetName());
    if (inputs != std::set<std::string>{"/p" + std::to_string(p) + "/" + r})
        wrong += " shared input;";
    return wrong;
}

} // namespace

int main(int argc, char **argv)
{
    int programs = 8, seconds = 10;
    bool kill = false;
    std::vector<int> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--kill") == 0)
            kill = true;
        else
            numbers.push_back(std::atoi(argv[i]));
    }
    if (numbers.size() > 0)
        programs = numbers[0];
    if (numbers.size() > 1)
        seconds = numbers[1];
    const std::string home = MakeScratchHome("configprograms");
    if (home.empty())
        return 1;
    KLT_SetReportEcho(false);
    VRM_Config config;
    if (!config.Init("orvmain") || !config.LoadConfig())
        return 1;
    {
        bool ok = false;
        auto first = Program(&config, &ok);
        first->GetCommandList()->AddCommand("Shared", nullptr);
        if (!first->SaveConfig())
            return 1;
    }

    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<pid_t> children(programs);
    for (int p = 0; p < programs; ++p) {
        children[p] = fork();
        if (children[p] < 0)
            return 1;
        if (children[p] != 0)
            continue;
        std::mt19937 random(static_cast<unsigned>(p) * 7919u + 1);
        bool ok = false;
        std::unique_ptr<User> user = Program(&config, &ok);
        int unloadable = 0, failed = 0;
        for (int round = 0; Clock::now() < end; ++round) {
            if (!ok)
                ++unloadable;
            if (random() % 5 == 0)
                user = Program(&config, &ok); // started again
            if (!Round(*user, p, round)) {
                ++failed;
                break;
            }
            // What this program said it saved, for the check at the end.
            std::ofstream(home + "/saved-" + std::to_string(p), std::ios::trunc) << round << "\n";
            bool loads = false;
            Program(&config, &loads);
            if (!loads)
                ++unloadable;
        }
        std::ofstream(home + "/result-" + std::to_string(p), std::ios::trunc) << unloadable << " " << failed << "\n";
        _exit(0);
    }
    std::set<int> killed;
    if (kill) {
        std::mt19937 random(12345);
        while (Clock::now() < end && killed.size() + 1 < static_cast<size_t>(programs)) {
            usleep(200000 + random() % 800000);
            const int p = static_cast<int>(random() % programs);
            if (killed.insert(p).second)
                ::kill(children[p], SIGKILL);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
    }

    bool loads = false;
    auto last = Program(&config, &loads);
    int bad = loads ? 0 : 1;
    long rounds = 0;
    for (int p = 0; p < programs; ++p) {
        int round = -1, unloadable = 0, failed = 0;
        std::ifstream(home + "/saved-" + std::to_string(p)) >> round;
        std::ifstream(home + "/result-" + std::to_string(p)) >> unloadable >> failed;
        rounds += round + 1;
        std::string wrong = round < 0 ? "" : Check(*last, p, round);
        // A killed program's save may have reached the file without its word.
        if (!wrong.empty() && killed.count(p) && Check(*last, p, round + 1).empty())
            wrong.clear();
        if (unloadable || failed)
            wrong += " " + std::to_string(unloadable) + " loads failed, " + std::to_string(failed) + " saves failed;";
        if (!wrong.empty()) {
            ++bad;
            std::printf("configprograms: program %d (round %d%s):%s\n", p, round, killed.count(p) ? ", killed" : "",
                        wrong.c_str());
        }
    }
    std::printf("configprograms: %d programs for %d s%s: %ld saves, the file %s, %d programs with changes lost\n",
                programs, seconds, kill ? " (some killed)" : "", rounds, loads ? "loads" : "DOES NOT LOAD",
                bad - (loads ? 0 : 1));
    std::error_code gone;
    std::filesystem::remove_all(home, gone);
    return bad == 0 ? 0 : 1;
}
