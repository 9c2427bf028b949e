// Adds N directory-like paths to a VRM_PathHash, then looks each up by path and by id.
#include "VRM_PathHash.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Times three passes over the same paths, which are built before the clock starts so that string
// building stays out of the figures. The first pass adds, the other two count errors, and one
// error is enough for exit status 1.
int main(int argc, char **argv)
{
    size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 3000000;
    std::vector<std::string> paths;
    paths.reserve(count);
    for (size_t i = 0; i < count; ++i)
        paths.push_back("/home/user/projects/p" + std::to_string(i % 1000) + "/src/dir" + std::to_string(i));

    using Clock = std::chrono::steady_clock;
    VRM_PathHash hash;
    auto t0 = Clock::now();
    for (const std::string &p : paths)
        hash.GetPathId(p.c_str());
    auto t1 = Clock::now();
    size_t bad = 0;
    // GetPathId both adds and finds. The paths are distinct by their dir number, so ids must
    // follow insertion order from 0: paths[2] must give 2.
    for (size_t i = 0; i < count; ++i)
        bad += hash.GetPathId(paths[i].c_str()) != i;
    auto t2 = Clock::now();
    for (size_t i = 0; i < count; ++i)
        bad += hash.GetPath(static_cast<KLT_U32>(i)) == nullptr;
    auto t3 = Clock::now();

    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::printf("pathhash: %zu paths: add %.0f ms, find by path %.0f ms, find by id %.0f ms, errors %zu\n", count,
                ms(t0, t1), ms(t1, t2), ms(t2, t3), bad);
    return bad == 0 ? 0 : 1;
}
