// Feeds arbitrary bytes to the report loader as the decoded tree section of a report file whose
// checksums are valid, as a crafted file would be: the loader must reject the tree cleanly or
// load one whose node ids are unique and whose counters agree with its entries, and that saves
// to a file that loads to the same report.
#include "KLT_Report.h"
#include "KLT_SizeReport.h"

#include <xxhash.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The file header and the sections before the tree of a report with two users (ids 0 and 1).
std::string MakePrefix()
{
    KLT_SizeReport source(nullptr, nullptr, nullptr);
    source.GetUserList()->AddUser("alice", nullptr);
    source.GetUserList()->AddUser("bob", nullptr);
    std::string image;
    if (!source.SaveToBuffer(&image, nullptr))
        __builtin_trap();
    size_t at = 32;
    for (int i = 0; i < 3; ++i) {
        uint64_t stored = 0;
        std::memcpy(&stored, image.data() + at + 8, 8);
        at += 32 + stored;
    }
    image.resize(at);
    return image;
}

// Unique node ids, and each node's file and directory totals those of its entries.
bool HoldsTogether(const KLT_SizeTree *root)
{
    std::set<KLT_U32> ids;
    struct Frame
    {
        const KLT_SizeTree *node;
        const tagKLT_SIZE_LIST_ITEM *next;
        KLT_U64 files, dirs;
    };
    std::vector<Frame> stack{{root, root->GetFirstItem(), 0, 0}};
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (!top.next) {
            const Frame done = top;
            stack.pop_back();
            if (!ids.insert(done.node->GetTreeId()).second || done.node->GetTotalFiles() != done.files ||
                done.node->GetTotalDirs() != done.dirs)
                return false;
            if (!stack.empty()) {
                stack.back().files += done.files;
                stack.back().dirs += done.dirs + 1;
            }
            continue;
        }
        const tagKLT_SIZE_LIST_ITEM *it = top.next;
        top.next = it->GetNext();
        if (const KLT_SizeTree *sub = it->GetSubTree())
            stack.push_back({sub, sub->GetFirstItem(), 0, 0});
        else
            ++top.files;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (KLT_SetReportEcho(false), true);
    (void)quiet;
    static const std::string prefix = MakePrefix();
    std::string packed(ZSTD_compressBound(size), '\0');
    size_t n = ZSTD_compress(packed.data(), packed.size(), data, size, 1);
    if (ZSTD_isError(n))
        return 0;
    packed.resize(n);
    std::string file = prefix;
    auto put32 = [&](uint32_t v) { file.append(reinterpret_cast<const char *>(&v), 4); };
    auto put64 = [&](uint64_t v) { file.append(reinterpret_cast<const char *>(&v), 8); };
    put32(4); // the tree section, one zstd frame
    put32(1);
    put64(packed.size());
    put64(size);
    put64(XXH64(packed.data(), packed.size(), 0));
    file += packed;

    KLT_SizeReport report(nullptr, nullptr, nullptr);
    KLT_U32 error = 0;
    if (!report.LoadFromBuffer(file.data(), file.size(), 1, &error))
        return 0;
    if (!HoldsTogether(report.GetSizeTree()))
        __builtin_trap();
    std::string again;
    if (!report.SaveToBuffer(&again, &error))
        __builtin_trap();
    KLT_SizeReport copy(nullptr, nullptr, nullptr);
    if (!copy.LoadFromBuffer(again.data(), again.size(), 1, &error) || !copy.IsSameContent(report))
        __builtin_trap();
    return 0;
}
