// Runs one file-operation engine on a tree, for bench/fileops-compare.sh:
//
//   fileops_bench copy INPUT DEST_DIR [STREAMS]
//   fileops_bench move INPUT DEST_DIR [STREAMS]
//   fileops_bench hash INPUT [STREAMS]            SHA-256 of every file
//   fileops_bench zip INPUT ARCHIVE [STREAMS]     level 6
//   fileops_bench delete INPUT [STREAMS]          permanent
//
// Exit status 0 when the engine ended with status 1; the engine's status line on stderr.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_HashManager.h"
#include "KLT_ZipManager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

int Run(KLT_FileOpManager &m, int initialized)
{
    if (!initialized || !m.StartProcess()) {
        std::fprintf(stderr, "cannot start\n");
        return 2;
    }
    while (m.GetProcessStatus() == 11)
        usleep(2000);
    std::fprintf(stderr, "status %u: %s\n", m.GetProcessStatus(), m.GetStatusString());
    return m.GetProcessStatus() == 1 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        // "make bench" runs every benchmark without arguments: this one needs a tree.
        std::printf("fileops_bench: run bench/fileops-compare.sh "
                    "(usage: fileops_bench copy|move|hash|zip|delete INPUT [DEST] [STREAMS])\n");
        return argc == 1 ? 0 : 2;
    }
    std::string op = argv[1];
    const char *input = argv[2];
    bool hasDest = op == "copy" || op == "move" || op == "zip";
    if (hasDest && argc < 4)
        return 2;
    KLT_U32 streams = static_cast<KLT_U32>(argc > (hasDest ? 4 : 3) ? std::atoi(argv[hasDest ? 4 : 3]) : 0);
    if (op == "copy" || op == "move") {
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(input);
        cmd.SetDestDir(argv[3]);
        cmd.SetMove(op == "move");
        cmd.SetStreamCount(streams);
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        return Run(m, m.Init(&cmd));
    }
    if (op == "hash") {
        KLT_HashCommand cmd(nullptr);
        cmd.AddInputDir(input);
        cmd.SetSignatureType(KLT_HASH_SHA256);
        cmd.SetProcessThreads(streams);
        KLT_HashManager m(nullptr, nullptr, nullptr);
        return Run(m, m.Init(&cmd));
    }
    if (op == "zip") {
        std::string archive = argv[3];
        size_t slash = archive.rfind('/');
        KLT_ZipCommand cmd(nullptr);
        cmd.AddInputDir(input);
        cmd.SetDestDir(slash == std::string::npos ? "." : archive.substr(0, slash ? slash : 1).c_str());
        cmd.SetDestFile(slash == std::string::npos ? archive.c_str() : archive.c_str() + slash + 1);
        cmd.SetZipLevel(6);
        cmd.SetStreamCount(streams);
        KLT_ZipManager m(nullptr, nullptr, nullptr);
        return Run(m, m.Init(&cmd));
    }
    if (op == "delete") {
        KLT_DelCommand cmd(nullptr);
        cmd.AddInputDir(input);
        cmd.SetDeleteKind(1);
        cmd.SetStreamCount(streams);
        KLT_DelManager m(nullptr, nullptr, nullptr);
        return Run(m, m.Init(&cmd));
    }
    std::fprintf(stderr, "unknown operation %s\n", op.c_str());
    return 2;
}
