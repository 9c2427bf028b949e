// A tree 40 levels deep with 200-byte names (over 8,000 bytes of path): its deepest file is
// copied, hashed and deleted by the file operations, which open every level by its name.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_HashManager.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kLevels = 40;
const std::string kName(200, 'd');
const std::string kData = "the deepest file\n";

// Opens the directory `levels` levels of kName below root (root itself for 0); -1 when missing.
int OpenLevel(const std::string &root, int levels)
{
    int fd = open(root.c_str(), O_PATH | O_DIRECTORY);
    for (int i = 0; fd >= 0 && i < levels; ++i) {
        int next = openat(fd, kName.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
        close(fd);
        fd = next;
    }
    return fd;
}

std::string ReadDeepest(const std::string &root)
{
    int dir = OpenLevel(root, kLevels);
    int fd = dir >= 0 ? openat(dir, "deepest.txt", O_RDONLY) : -1;
    std::string out;
    char buf[256];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    if (fd >= 0)
        close(fd);
    if (dir >= 0)
        close(dir);
    return out;
}

} // namespace

TEST(FileOpsDeep, DeepestFileIsCopiedHashedAndDeleted)
{
    FopFixture fx;
    const std::string root = fx.Base() + "/deep";
    mkdir(root.c_str(), 0755);
    int fd = open(root.c_str(), O_PATH | O_DIRECTORY);
    for (int i = 0; i < kLevels; ++i) {
        ASSERT_EQ(mkdirat(fd, kName.c_str(), 0755), 0);
        int next = openat(fd, kName.c_str(), O_PATH | O_DIRECTORY);
        close(fd);
        fd = next;
    }
    int file = openat(fd, "deepest.txt", O_CREAT | O_WRONLY, 0644);
    ASSERT_EQ(write(file, kData.data(), kData.size()), static_cast<ssize_t>(kData.size()));
    close(file);
    close(fd);

    {
        KLT_CopyCommand cmd(nullptr);
        cmd.AddInputDir(root.c_str());
        cmd.SetDestDir(fx.Dst().c_str());
        KLT_CopyManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 1u);
        EXPECT_EQ(m.GetCopyFiles(), 1u);
        EXPECT_EQ(ReadDeepest(fx.Dst() + "/deep"), kData);
    }
    {
        KLT_HashCommand cmd(nullptr);
        cmd.AddInputDir(root.c_str());
        cmd.SetSignatureType(KLT_HASH_SHA256);
        KLT_HashManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 1u);
        ASSERT_EQ(m.GetSignatureCount(), 1u);
        tagKLT_HASH_SIGNATURE *sig = nullptr;
        ASSERT_EQ(m.GetHashReport()->GetSignature(0, &sig), 1);
        std::string hex;
        for (KLT_U32 i = 0; i < sig->length; ++i) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", sig->digest[i]);
            hex += h;
        }
        // sha256 of "the deepest file\n"
        std::string expected;
        FopFixture::Write(fx.Base() + "/flat.txt", kData);
        ASSERT_EQ(FopTool({"sha256sum", fx.Base() + "/flat.txt"}, &expected), 0);
        EXPECT_EQ(hex, expected.substr(0, 64));
    }
    {
        KLT_DelCommand cmd(nullptr);
        cmd.AddInputDir(root.c_str());
        cmd.SetDeleteKind(1);
        KLT_DelManager m(nullptr, nullptr, nullptr);
        ASSERT_EQ(m.Init(&cmd), 1);
        ASSERT_EQ(m.StartProcess(), 1);
        EXPECT_EQ(FopRunToEnd(&m), 1u);
        EXPECT_EQ(m.GetTotalFiles(), 1u);
        EXPECT_FALSE(FopFixture::Exists(root));
    }
    FopTool({"rm", "-rf", fx.Dst()}); // the copy: deeper than the fixture's own clean-up reaches
}
