// Files of several names in the engines that take names away: a delete, a trash or a move counts
// as deleted only the files whose last name it took, and says how much other names keep.
#include "KLT_CopyManager.h"
#include "KLT_DelManager.h"
#include "KLT_Format.h"
#include "fileops_fixture.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two snapshots of a backup, as cp -al makes them: big and mid are one file each under both,
// old lies only in snap.0, new only in snap.1, and pair is one file under two names of snap.1.
struct Snapshots
{
    explicit Snapshots(const FopFixture &fx) : root(fx.Base() + "/backup")
    {
        mkdir(root.c_str(), 0755);
        mkdir(Path("snap.0").c_str(), 0755);
        mkdir(Path("snap.1").c_str(), 0755);
        mkdir(Path("snap.1/sub").c_str(), 0755);
        FopFixture::Write(Path("snap.0/big"), std::string(kBig, 'b'));
        FopFixture::Write(Path("snap.0/mid"), std::string(kMid, 'm'));
        FopFixture::Write(Path("snap.0/old"), std::string(kOld, 'o'));
        link(Path("snap.0/big").c_str(), Path("snap.1/big").c_str());
        link(Path("snap.0/mid").c_str(), Path("snap.1/sub/mid").c_str());
        FopFixture::Write(Path("snap.1/new"), std::string(kNew, 'n'));
        FopFixture::Write(Path("snap.1/pair"), std::string(kPair, 'p'));
        link(Path("snap.1/pair").c_str(), Path("snap.1/sub/pair2").c_str());
    }
    std::string Path(const std::string &rel) const { return root + "/" + rel; }

    static constexpr KLT_U64 kBig = 300000, kMid = 70000, kOld = 9000, kNew = 5000, kPair = 3000;
    std::string root;
};

// The text the final status gives of what other names keep.
std::string HeldText(KLT_U64 files, KLT_U64 space)
{
    char size[260], text[400];
    KLT_FormatSize(space, size, sizeof size);
    std::snprintf(text, sizeof text, "Other names keep %" PRIu64 " file%s on the disk: %s", files, files == 1 ? "" : "s", size);
    return text;
}

enum class Kind { Permanent, Wipe, Trash, TrashEntries, Move, MoveWhole, MoveAcross };

std::unique_ptr<KLT_FileOpManager> Start(Kind kind, const std::vector<std::string> &inputs, const FopFixture &fx,
                                         const std::string &dest)
{
    std::unique_ptr<KLT_FileOpManager> m;
    if (kind == Kind::Move || kind == Kind::MoveWhole || kind == Kind::MoveAcross) {
        KLT_CopyCommand cmd(nullptr);
        for (const auto &i : inputs)
            cmd.AddInputDir(i.c_str());
        cmd.SetDestDir(dest.c_str());
        cmd.SetMove(1);
        if (kind == Kind::Move)
            FopEntryByEntry(&cmd, fx.Base());
        auto *copy = new KLT_CopyManager(nullptr, nullptr, nullptr);
        m.reset(copy);
        if (!copy->Init(&cmd))
            return nullptr;
    } else {
        KLT_DelCommand cmd(nullptr);
        for (const auto &i : inputs)
            cmd.AddInputDir(i.c_str());
        cmd.SetDeleteKind(kind == Kind::Trash || kind == Kind::TrashEntries ? 0 : 1);
        cmd.SetWipe(kind == Kind::Wipe);
        if (kind == Kind::TrashEntries) // the inputs' files one by one
            FopEntryByEntry(&cmd, fx.Base());
        auto *del = new KLT_DelManager(nullptr, nullptr, nullptr);
        m.reset(del);
        if (!del->Init(&cmd))
            return nullptr;
    }
    return m->StartProcess() ? std::move(m) : nullptr;
}

} // namespace

// Each engine on each selection: the space said to be deleted is that of the files whose every
// name went, each once (the files that left the disk, or went into the trash whole), and the
// final text tells how many files other names keep, with their space; a move still says the
// space it moved. The names left keep their data.
TEST(FileOpsLinks, OnlyFilesWhoseLastNameWentCountAsDeleted)
{
    using S = Snapshots;
    struct Selection
    {
        const char *name;
        std::vector<std::string> inputs;
        KLT_U64 files, freed, moved; // names taken; space whose last name went; space moved
        KLT_U64 heldFiles, heldSpace;
    };
    const Selection selections[] = {
        {"the newer snapshot", {"snap.1"}, 5, S::kNew + S::kPair, S::kBig + S::kMid + S::kNew + S::kPair, 2, S::kBig + S::kMid},
        {"the older snapshot", {"snap.0"}, 3, S::kOld, S::kBig + S::kMid + S::kOld, 2, S::kBig + S::kMid},
        {"one name of a linked file", {"snap.1/big"}, 1, 0, S::kBig, 1, S::kBig},
        {"every name of a linked file", {"snap.1/pair", "snap.1/sub/pair2"}, 2, S::kPair, S::kPair, 0, 0},
        {"both snapshots", {"snap.0", "snap.1"}, 8, S::kBig + S::kMid + S::kOld + S::kNew + S::kPair,
         S::kBig + S::kMid + S::kOld + S::kNew + S::kPair, 0, 0},
    };
    const std::pair<const char *, Kind> kinds[] = {{"permanent", Kind::Permanent}, {"wipe", Kind::Wipe},
                                                   {"trash", Kind::Trash},         {"trash by entries", Kind::TrashEntries},
                                                   {"move", Kind::Move},           {"move whole", Kind::MoveWhole},
                                                   {"move across", Kind::MoveAcross}};
    for (const auto &[kindName, kind] : kinds)
        for (const Selection &sel : selections) {
            SCOPED_TRACE(std::string(kindName) + ", " + sel.name);
            FopFixture fx;
            fx.IsolateHome();
            Snapshots s(fx);
            std::string dest = kind == Kind::MoveAcross ? FopOtherFileSystemDir(fx) : fx.Dst();
            if (dest.empty())
                GTEST_SKIP() << "no other file system at /dev/shm";
            std::vector<std::string> inputs;
            for (const auto &i : sel.inputs)
                inputs.push_back(s.Path(i));
            auto m = Start(kind, inputs, fx, dest);
            ASSERT_TRUE(m);
            const KLT_U32 status = FopRunToEnd(m.get());
            // A wipe logs the files it does not wipe for their other names (each selection has one).
            EXPECT_EQ(status, kind == Kind::Wipe ? 22u : 1u) << m->GetStatusString();
            const bool move = kind == Kind::Move || kind == Kind::MoveWhole || kind == Kind::MoveAcross;
            EXPECT_EQ(m->GetTotalSpace(), move ? sel.moved : sel.freed);
            if (!move) {
                EXPECT_EQ(m->GetTotalFiles(), sel.files);
            }
            const std::string text = m->GetStatusString();
            const std::string held = sel.heldFiles ? HeldText(sel.heldFiles, sel.heldSpace) : "Other names keep";
            EXPECT_EQ(text.find(held) != std::string::npos, sel.heldFiles != 0) << text;
            if (kind != Kind::TrashEntries && kind != Kind::Move) { // else their directories stay
                for (const auto &i : inputs)
                    EXPECT_FALSE(FopFixture::Exists(i)) << i;
            }
            // The names left keep their data.
            for (const char *name : {"snap.0/big", "snap.1/big"}) {
                if (FopFixture::Exists(s.Path(name))) {
                    EXPECT_EQ(FopFixture::Read(s.Path(name)), std::string(S::kBig, 'b')) << name;
                }
            }
            if (kind == Kind::MoveAcross)
                FopFixture::RemoveTree(dest);
        }
}
