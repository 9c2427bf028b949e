// Runs one file-operation engine on a tree, for bench/fileops-compare.sh and
// bench/refuse-calls.sh:
//
//   fileops_bench copy INPUT DEST_DIR [STREAMS]
//   fileops_bench move INPUT DEST_DIR [STREAMS]
//   fileops_bench move-numbered INPUT DEST_DIR    a taken name gives a numbered one ("name (2).ext")
//   fileops_bench hash INPUT [STREAMS]            SHA-256 of every file
//   fileops_bench zip INPUT ARCHIVE [STREAMS]     level 6
//   fileops_bench zip-move INPUT ARCHIVE          the sources removed once in the archive
//   fileops_bench gzip INPUT DEST_DIR             a .gz file per file
//   fileops_bench gzip-move INPUT DEST_DIR
//   fileops_bench preview INPUT                   compression preview
//   fileops_bench delete INPUT [STREAMS]          permanent
//   fileops_bench wipe INPUT                      one overwriting pass, then unlinked
//   fileops_bench trash INPUT                     the input whole into the trash
//   fileops_bench trash-each INPUT                file by file into the trash
//   fileops_bench compare FILE1 FILE2 [OUT]       differing bytes and similarity, on stdout or in OUT
//
// INPUT "@LIST" makes every path of the file LIST (each ended by a NUL, as find -print0
// writes them) an input of its own, as files selected one by one in a window are. Where the file
// LIST.seen is there (a line "SIZE MTIME_NS" for each path, in its order), each input goes with
// that as what an analysis saw of it, as a window hands it over, and the engines look at it at
// each act.
//
// Exit status 0 when the engine ended with status 1; the engine's status line on stderr, and
// the process log's lines after it.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_FileComparator.h"
#include "KLT_HashManager.h"
#include "KLT_PZipManager.h"
#include "KLT_Time.h"
#include "KLT_ZipManager.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int Run(KLT_FileOpManager &m, int initialized)
{
    if (!initialized || !m.StartProcess()) {
        std::fprintf(stderr, "cannot start\n");
        return 2;
    }
    // Followed as the process dialog follows a run, its rows, status text and progress read
    // every 100 ms; the engine's end is seen as it comes (its thread sets the final status
    // before it ends), not at the next round.
    while (m.Wait(100) == KLT_WAIT_TIMEOUT) {
        char value[260];
        for (KLT_U32 i = 0; m.GetStatusValue(i, value); ++i) {
        }
        m.UpdateStatusString();
        m.GetProgress();
    }
    std::fprintf(stderr, "status %u: %s\n", m.GetProcessStatus(), m.GetStatusString());
    for (auto *item = m.GetProcessLog()->GetOperationList()->GetHead(); item; item = item->next)
        std::fprintf(stderr, "%s: %s\n", item->GetValue()->GetName(), item->GetValue()->GetDescription());
    return m.GetProcessStatus() == 1 ? 0 : 1;
}

// The directory and the file name of a path given as the destination of an archive.
void SplitArchive(const std::string &archive, std::string *dir, std::string *file)
{
    size_t slash = archive.rfind('/');
    *dir = slash == std::string::npos ? "." : archive.substr(0, slash ? slash : 1);
    *file = slash == std::string::npos ? archive : archive.substr(slash + 1);
}

// The paths INPUT names: itself, or with "@LIST" those listed in the file LIST, and in seen
// what LIST.seen tells of each (left empty without that file).
bool ReadInputs(const char *input, std::vector<std::string> *paths, std::vector<KLT_SeenEntry> *seen)
{
    if (input[0] != '@') {
        paths->emplace_back(input);
        return true;
    }
    std::ifstream list(input + 1, std::ios::binary);
    std::string path;
    while (std::getline(list, path, '\0'))
        paths->push_back(path);
    if (!list.eof() || paths->empty())
        return false;
    std::ifstream facts(std::string(input + 1) + ".seen", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(facts)), std::istreambuf_iterator<char>());
    for (const char *at = text.data(), *end = text.data() + text.size(); at < end;) {
        unsigned long long size = 0;
        long long ns = 0;
        auto r = std::from_chars(at, end, size);
        if (r.ec != std::errc() || r.ptr == end)
            return false;
        r = std::from_chars(r.ptr + 1, end, ns);
        if (r.ec != std::errc())
            return false;
        KLT_SeenEntry e;
        e.size = size;
        e.modified = KLT_AbsTimeFromUnix(ns / 1000000000, ns % 1000000000);
        seen->push_back(e);
        at = r.ptr + 1;
    }
    return seen->empty() || seen->size() == paths->size();
}

template <class Command> void AddInputs(Command &cmd, const std::vector<std::string> &paths, const std::vector<KLT_SeenEntry> &seen)
{
    for (size_t i = 0; i < paths.size(); ++i) {
        if (seen.empty())
            cmd.AddInputDir(paths[i].c_str());
        else
            KLT_AddSeenInput(cmd.GetInputs(), cmd.GetSeenInputs(), paths[i].c_str(), &seen[i], false);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        // "make bench" runs every benchmark without arguments: this one needs a tree.
        std::printf("fileops_bench: run bench/fileops-compare.sh and bench/fileops-many.sh "
                    "(usage: fileops_bench OPERATION INPUT [DEST] [STREAMS], the operations listed in its source)\n");
        return argc == 1 ? 0 : 2;
    }
    std::string op = argv[1];
    const char *input = argv[2];
    if (op == "compare") {
        if (argc < 4)
            return 2;
        KLT_FileComparator c;
        if (!c.Compare(input, argv[3])) {
            std::fprintf(stderr, "cannot start: %s\n", std::strerror(static_cast<int>(c.GetStatusCode())));
            return 2;
        }
        c.GetReady()->Wait(KLT_INFINITE);
        if (c.GetProcessStatus() != 1) {
            std::fprintf(stderr, "status %u: %s\n", c.GetProcessStatus(), std::strerror(static_cast<int>(c.GetStatusCode())));
            return 1;
        }
        FILE *out = argc > 4 ? std::fopen(argv[4], "w") : stdout;
        if (!out)
            return 2;
        std::fprintf(out, "changes %llu similarity %.4f\n", static_cast<unsigned long long>(c.GetTotalChanges()),
                     c.GetSimilarity());
        if (out == stdout ? std::fflush(out) != 0 : std::fclose(out) != 0) {
            std::fprintf(stderr, "cannot write the result: %s\n", std::strerror(errno));
            return 2;
        }
        return 0;
    }
    std::vector<std::string> inputs;
    std::vector<KLT_SeenEntry> seen;
    if (!ReadInputs(input, &inputs, &seen)) {
        std::fprintf(stderr, "cannot read the inputs listed in %s\n", input + 1);
        return 2;
    }
    bool hasDest = op == "copy" || op == "move" || op == "move-numbered" || op == "zip" || op == "zip-move" || op == "gzip" || op == "gzip-move";
    if (hasDest && argc < 4)
        return 2;
    KLT_U32 streams = static_cast<KLT_U32>(argc > (hasDest ? 4 : 3) ? std::atoi(argv[hasDest ? 4 : 3]) : 0);
    if (op == "copy" || op == "move" || op == "move-numbered") {
        KLT_CopyCommand cmd(nullptr);
        AddInputs(cmd, inputs, seen);
        cmd.SetDestDir(argv[3]);
        cmd.SetMove(op != "copy");
        cmd.SetNamingMode(op == "move-numbered" ? 1 : 0);
        cmd.SetStreamCount(streams);
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        return Run(m, m.Init(&cmd));
    }
    if (op == "hash") {
        KLT_HashCommand cmd(nullptr);
        AddInputs(cmd, inputs, seen);
        cmd.SetSignatureType(KLT_HASH_SHA256);
        cmd.SetProcessThreads(streams);
        KLT_HashManager m(nullptr, nullptr, nullptr);
        return Run(m, m.Init(&cmd));
    }
    if (op == "zip" || op == "zip-move" || op == "gzip" || op == "gzip-move") {
        const bool gzip = op.compare(0, 4, "gzip") == 0;
        std::string dir = argv[3], file;
        if (!gzip)
            SplitArchive(argv[3], &dir, &file);
        KLT_ZipCommand cmd(nullptr);
        AddInputs(cmd, inputs, seen);
        cmd.SetDestDir(dir.c_str());
        cmd.SetDestFile(file.c_str());
        cmd.SetDestMode(gzip ? 4 : 0);
        cmd.SetMove(op.size() > 5 && op.compare(op.size() - 5, 5, "-move") == 0);
        cmd.SetZipLevel(6);
        cmd.SetStreamCount(streams);
        KLT_ZipManager m(nullptr, nullptr, nullptr);
        return Run(m, m.Init(&cmd));
    }
    if (op == "preview") {
        KLT_PZipCommand cmd(nullptr);
        AddInputs(cmd, inputs, seen);
        cmd.SetZipLevel(6);
        cmd.SetMaxResults(100);
        KLT_PZipManager m(nullptr, nullptr, nullptr);
        return Run(m, m.Init(&cmd));
    }
    if (op == "delete" || op == "wipe" || op == "trash" || op == "trash-each") {
        KLT_DelCommand cmd(nullptr);
        AddInputs(cmd, inputs, seen);
        cmd.SetDeleteKind(op == "trash" || op == "trash-each" ? 0 : 1);
        cmd.SetWipe(op == "wipe");
        cmd.SetWipeMode(1);
        if (op == "trash-each") // an excluded directory that is not there: the input goes file by file
            cmd.GetExcludeDirs()->AddField("/nonexistent/orv-bench", "", 0);
        cmd.SetStreamCount(streams);
        KLT_DelManager m(nullptr, nullptr, nullptr);
        return Run(m, m.Init(&cmd));
    }
    std::fprintf(stderr, "unknown operation %s\n", op.c_str());
    return 2;
}
