// Two programs of one user on a configuration of N profiles (default 1,000), each with inputs and
// actions: each in turn changes one profile and saves, so that every save merges what the other
// saved. Prints the time of a save (median and slowest of the rounds; the processor time it took,
// which other work on the machine does not change, and the time on the clock) and of a start's
// load.
#include "bench_home.h"

#include "KLT_Report.h"
#include "KLT_SizeConfigUser.h"
#include "VRM_Config.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Processor time used so far by all threads of this process, in milliseconds: 2 s and 500,000,000
// ns give 2500. Only the difference of two readings is of use.
double CpuMs()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Stands for one program start: a new user object that loads the saved configuration. Only
// VRM_LOAD_FAILED counts as a failed load, and a failure ends the process, so callers get a loaded
// object and need no check.
std::unique_ptr<KLT_SizeConfigUser> Program(VRM_Config *config)
{
    auto user = std::make_unique<KLT_SizeConfigUser>(config, nullptr);
    if (!user->Init(config, nullptr) || user->LoadConfig(config) == VRM_LOAD_FAILED) {
        std::fprintf(stderr, "configsave: cannot load the configuration\n");
        std::exit(1);
    }
    return user;
}

} // namespace

int main(int argc, char **argv)
{
    // Both numbers must be at least 1: profiles is a divisor in the rounds below, and the medians
    // need at least one measured save.
    const int profiles = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 30;
    const std::string home = MakeScratchHome("configsave");
    if (home.empty())
        return 1;
    KLT_SetReportEcho(false);
    VRM_Config config;
    if (!config.Init("orvmain") || !config.LoadConfig())
        return 1;

    auto a = Program(&config);
    // Gives each profile three inputs and two actions, so 1000 profiles make 3000 inputs and 2000
    // actions in the file.
    for (int p = 0; p < profiles; ++p) {
        KLT_U32 id = KLT_NO_ID;
        const std::string name = "Profile " + std::to_string(p);
        KLT_SizeCommand *command = nullptr;
        if (!a->GetCommandList()->AddCommand(name.c_str(), &id) || !a->GetCommand(id, &command))
            return 1;
        command->SetReportTitle(("Report of " + name).c_str());
        for (int i = 0; i < 3; ++i)
            command->AddInputDir(("/srv/data/" + std::to_string(p) + "/" + std::to_string(i)).c_str());
        for (int i = 0; i < 2; ++i) {
            KLT_SizeAction *action = nullptr;
            if (!command->GetActionList()->AddAction(&action))
                return 1;
            action->SetActionValue(("/srv/reports/" + std::to_string(p)).c_str());
        }
    }
    if (!a->SaveConfig())
        return 1;
    // Loaded only after the first save, so that the second program starts with all the profiles.
    // Both objects then stay alive with their own state in memory.
    auto b = Program(&config);

    std::vector<double> saves, cpu;
    for (int r = 0; r < rounds; ++r) {
        // Even rounds belong to a, odd ones to b, so from the second round on each save follows
        // one by the other program.
        KLT_SizeConfigUser *user = r % 2 ? b.get() : a.get();
        KLT_SizeCommand *command = nullptr;
        // The step of 37 spreads the changes over the list: with 1000 profiles, rounds 0, 1 and 28
        // change profiles 0, 37 and 36.
        const std::string name = "Profile " + std::to_string((r * 37) % profiles);
        if (!user->GetCommand(name.c_str(), &command))
            return 1;
        command->SetReportTitle(("Round " + std::to_string(r)).c_str());
        // The clock is read first here and last after the save, so its span encloses that of the
        // processor time.
        const auto t0 = Clock::now();
        const double c0 = CpuMs();
        if (!user->SaveConfig()) {
            std::fprintf(stderr, "configsave: a save failed\n");
            return 1;
        }
        cpu.push_back(CpuMs() - c0);
        saves.push_back(Ms(t0, Clock::now()));
    }
    const auto t0 = Clock::now();
    auto start = Program(&config);
    const double load = Ms(t0, Clock::now());
    struct stat st;
    const std::string file = home + "/config/orvandi/orvmain-user.msx";
    const long long size = ::stat(file.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    // The loaded count must be the added profiles and one more that the loop above did not add:
    // 1001 for 1000. Otherwise the line reports the loss and the exit code is 1.
    const bool all = start->GetCommandCount() == static_cast<KLT_U32>(profiles) + 1;

    // Sorting puts the median in the middle and the slowest last; with 30 rounds the median is
    // element 15, the upper of the two middle ones. The lists are sorted apart, so their medians
    // may come from different rounds.
    std::sort(saves.begin(), saves.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("configsave: %d profiles, file %lld bytes: a save (two programs in turn, %d saves) takes %.1f ms of "
                "processor time (median; slowest %.1f), %.1f ms on the clock (slowest %.1f); a load %.1f ms%s\n",
                profiles, size, rounds, cpu[cpu.size() / 2], cpu.back(), saves[saves.size() / 2], saves.back(), load,
                all ? "" : "; PROFILES LOST");
    // With an error code passed in, a failed removal does not throw and leaves the result of the
    // benchmark as it is.
    std::error_code gone;
    std::filesystem::remove_all(home, gone);
    return all ? 0 : 1;
}
