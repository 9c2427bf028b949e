// Feeds arbitrary bytes to the report loader as the decoded tree section of a report file whose
// checksums are valid, as a crafted file would be (the first byte chooses the sections before:
// 0 those of version 1, n > 0 those of version 2 counting n further names of hard-linked files): the loader must reject the tree cleanly or
// load one whose node ids are unique and whose counters agree with its entries, and that saves
// to a file that loads to the same report.
#include "KLT_Report.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeTreeWriter.h"

#include <xxhash.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The file header and the sections before the tree of a report with two users (ids 0 and 1):
// of version 1, or with extra_links further names of hard-linked files, of version 2.
std::string MakePrefix(KLT_U64 extra_links)
{
    KLT_SizeReport source(nullptr, nullptr, nullptr);
    source.GetUserList()->AddUser("alice", nullptr);
    source.GetUserList()->AddUser("bob", nullptr);
    if (extra_links) {
        KLT_SizeTreeWriter w(source.GetSizeTree(), 0);
        KLT_SizeEntryInfo other;
        other.extraLink = 1;
        w.AddFile(source.GetSizeTree(), "/x", 2, other, 0);
    }
    std::string image;
    if (!source.SaveToBuffer(&image, nullptr))
        __builtin_trap();
    size_t at = 32;
    for (int i = 0; i < 3; ++i) {
        uint64_t stored = 0;
        std::memcpy(&stored, image.data() + at + 8, 8);
        if (i == 2 && extra_links) {
            // The count of further names ends the extras: set, with the section's checksum.
            std::memcpy(&image[at + 32 + stored - 8], &extra_links, 8);
            const uint64_t hash = XXH64(image.data() + at + 32, stored, 0);
            std::memcpy(&image[at + 24], &hash, 8);
        }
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
        else if (!it->IsExtraLink()) // a further name of a linked file counts nothing
            ++top.files;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (KLT_SetReportEcho(false), true);
    (void)quiet;
    if (size == 0)
        return 0;
    static const std::string v1 = MakePrefix(0);
    const KLT_U64 extra_links = data[0];
    const std::string prefix = extra_links ? MakePrefix(extra_links) : v1;
    ++data;
    --size;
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
