/*
 * Tests the configuration tree from the bottom up: the linked field list, the typed fields and
 * nested objects on top of it, the text format in files and buffers, sealing with a key, and the
 * three-way merge. Most codec tests build a tree, write it, load it into a second object and
 * compare the two with SameTree, while HardTree supplies the awkward contents. Tests that touch
 * the disk work in a TempDir of their own. The default tag, the save hook and the locale belong to
 * the whole process, so a test that changes one puts it back or does so in a child process.
 */
#include "KLT_ConfigMerge.h"
#include "KLT_ConfigObj.h"
#include "KLT_ConfigSaveHook.h"
#include "KLT_EncodedConfigObj.h"
#include "KLT_Report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <malloc.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. RunProgram passes it on, so that the child runs
// with the environment of this process.
extern char **environ;

namespace {

namespace fs = std::filesystem;

// Deep comparison: kinds, names, values (a missing value equals none), child order.
::testing::AssertionResult SameTree(const KLT_Field &a, const KLT_Field &b, bool compare_name = true)
{
    // A null gets a text of its own, so that a missing value and an empty one count as different.
    // It also keeps std::string from being built from a null pointer, which is undefined.
    auto text = [](const char *s) { return std::string(s ? s : "\x01(null)"); };
    if (a.IsConfigObj() != b.IsConfigObj())
        return ::testing::AssertionFailure() << "kind differs at " << text(a.GetName());
    if (compare_name && text(a.GetName()) != text(b.GetName()))
        return ::testing::AssertionFailure() << "name " << text(a.GetName()) << " vs " << text(b.GetName());
    if (text(a.GetValue()) != text(b.GetValue()))
        return ::testing::AssertionFailure() << "value differs at " << text(a.GetName());
    // Must come before the loop: with equal counts each index is good in both objects, so ca and
    // cb are both set when they are dereferenced.
    if (a.GetFieldCount() != b.GetFieldCount())
        return ::testing::AssertionFailure() << "child count differs at " << text(a.GetName());
    for (KLT_U32 i = 0; i < a.GetFieldCount(); ++i) {
        KLT_Field *ca = nullptr, *cb = nullptr;
        a.GetFieldByIndex(i, &ca);
        b.GetFieldByIndex(i, &cb);
        // The recursive call leaves compare_name at its default of true, so a caller that passes
        // false exempts the root's name and nothing below it. The load tests need this, because a
        // loaded root keeps the name its caller gave it.
        auto r = SameTree(*ca, *cb);
        if (!r)
            return r;
    }
    return ::testing::AssertionSuccess();
}

// Gives a test a fresh directory and removes it with all its contents when the test's scope ends,
// a failed ASSERT included, since that returns from the test.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal. The result points into this array and is copied to path_
        // before the array goes away.
        char tmpl[] = "/tmp/kbase-cfg-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    // An empty name gives the directory itself with a slash at the end, which the tests use to
    // list it or to try loading a directory.
    std::string File(const char *name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string &path, const std::string &data)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // whole file can be read as soon as the function returns.
    std::ofstream(path, std::ios::binary) << data;
}

// Counts by following the links, so that comparing it with GetCount shows a stored count that has
// drifted from the real chain.
KLT_U32 Count(const KLT_FieldList &list)
{
    KLT_U32 n = 0;
    for (KLT_Field *f = list.GetHead(); f; f = f->GetNext())
        ++n;
    return n;
}

// Joins the names in list order, with a question mark for a nameless field. If the two directions
// disagree, both are returned: for A, B, C where C has lost its link back, the result is "ABC|C",
// which matches no expected text.
std::string Names(const KLT_FieldList &list)
{
    std::string out;
    for (KLT_Field *f = list.GetHead(); f; f = f->GetNext())
        out += f->GetName() ? f->GetName() : "?";
    // walk back too, so broken prev links show
    std::string back;
    for (KLT_Field *f = list.GetTail(); f; f = f->GetPrev())
        back.insert(0, f->GetName() ? f->GetName() : "?");
    return out == back ? out : out + "|" + back;
}

// Makes one field for each letter, so "ABA" gives three fields of which two share a name. The list
// takes over the new nodes; nothing here deletes them.
KLT_FieldList MakeList(const char *names)
{
    KLT_FieldList list;
    for (const char *p = names; *p; ++p) {
        char name[2] = {*p, 0};
        list.AddItemToTail(new KLT_Field(name, ""));
    }
    return list;
}

// ------------------------------------------------------------------------------------------
// Field list

TEST(FieldList, MovesDeletesAndLookups)
{
    // Each row runs one list method on a fresh list. A move that has nowhere to go, such as the
    // head moving up, still returns 1 and leaves the order alone; 0 means that the name was not
    // found. With a repeated name the first match is taken: deleting A from "ABA" leaves "BA".
    // Names are matched by case, and a null name is refused.
    struct Case
    {
        const char *start;
        int (KLT_FieldList::*op)(const char *);
        const char *arg;
        int result;
        const char *after;
    } cases[] = {
        {"ABC", &KLT_FieldList::MoveItemToHead, "B", 1, "BAC"},
        {"ABC", &KLT_FieldList::MoveItemToHead, "A", 1, "ABC"},
        {"ABC", &KLT_FieldList::MoveItemToTail, "A", 1, "BCA"},
        {"ABC", &KLT_FieldList::MoveItemToTail, "C", 1, "ABC"},
        {"ABC", &KLT_FieldList::MoveItemUp, "A", 1, "ABC"},
        {"ABC", &KLT_FieldList::MoveItemUp, "C", 1, "ACB"},
        {"ABC", &KLT_FieldList::MoveItemDown, "C", 1, "ABC"},
        {"ABC", &KLT_FieldList::MoveItemDown, "A", 1, "BAC"},
        {"ABC", &KLT_FieldList::MoveItemDown, "X", 0, "ABC"},
        {"ABC", &KLT_FieldList::DeleteItem, "B", 1, "AC"},
        {"ABA", &KLT_FieldList::DeleteItem, "A", 1, "BA"},
        {"A", &KLT_FieldList::DeleteItem, "A", 1, ""},
        {"ABC", &KLT_FieldList::DeleteItem, "a", 0, "ABC"},
        {"ABC", &KLT_FieldList::DeleteItem, nullptr, 0, "ABC"},
    };
    for (const Case &c : cases) {
        KLT_FieldList list = MakeList(c.start);
        // Calls the row's method through its member pointer. The argument is replaced by the word
        // null in the message because a null char pointer must not be streamed.
        EXPECT_EQ((list.*c.op)(c.arg), c.result) << c.start << " " << (c.arg ? c.arg : "null");
        EXPECT_EQ(Names(list), c.after) << c.start << " " << (c.arg ? c.arg : "null");
        EXPECT_EQ(list.GetCount(), Count(list));
    }

    KLT_FieldList list = MakeList("ABC");
    KLT_Field *node = nullptr;
    // Positions start at 0, so 3 is one past the end of "ABC" and 2 is the last field.
    EXPECT_EQ(list.GetItemByPos(3, &node), 0);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(list.GetNameByPos(3), nullptr);
    EXPECT_STREQ(list.GetNameByPos(2), "C");
    EXPECT_EQ(list.DeleteItemByPos(3), 0);
    EXPECT_EQ(list.DeleteItemByPos(1), 1);
    EXPECT_EQ(Names(list), "AC");
    // The pointer is fetched before the removal, since afterwards the list no longer leads to this
    // node and the test still has to check and delete it.
    KLT_Field *c = list.GetTail();
    ASSERT_EQ(list.RemoveItem("C"), 1); // unlinked, not deleted: the caller owns it
    EXPECT_EQ(c->GetPrev(), nullptr);
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetTail(), list.GetHead());
    delete c;
    // Deleting the one remaining field must clear both ends of the list; the next delete then
    // finds nothing and returns 0 instead of following an old pointer.
    EXPECT_EQ(list.DeleteTailItem(), 1);
    EXPECT_EQ(list.DeleteHeadItem(), 0);
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);
}

TEST(FieldList, NamelessAndEmptyNames)
{
    KLT_FieldList list;
    list.AddItemToTail(new KLT_Field()); // no name: look-ups must skip it
    list.AddItemToTail(new KLT_Field("", "empty"));
    KLT_Field *node = nullptr;
    // The two look-ups differ on the empty name: IsItemValid refuses it although a field with that
    // name is in the list, while GetItem below finds it.
    EXPECT_EQ(list.IsItemValid(""), 0);
    EXPECT_EQ(list.IsItemValid(nullptr), 0);
    ASSERT_EQ(list.GetItem("", &node), 1);
    EXPECT_STREQ(node->GetValue(), "empty");
    EXPECT_EQ(list.GetItem("x", &node), 0);
    EXPECT_EQ(list.GetItem(nullptr, &node), 0);
    // The nameless field stands first, so the search has to pass it without comparing its null
    // name, and the field with the empty name then moves in front of it.
    EXPECT_EQ(list.MoveItemToHead(""), 1);
    EXPECT_STREQ(list.GetHead()->GetValue(), "empty");
}

TEST(FieldList, InsertAndCopyAreIndependent)
{
    KLT_FieldList list = MakeList("AC");
    KLT_Field *a = list.GetHead();
    KLT_Field *c = list.GetTail();
    // From "AC" the steps give "ABC", then "ABCD", where D becomes the new tail, and last "0ABCD",
    // where 0 becomes the new head. The pointers a and c stay usable throughout, because inserting
    // relinks nodes and does not move them.
    EXPECT_EQ(list.InsertItemAfter(new KLT_Field("B", ""), a), 1);
    EXPECT_EQ(list.InsertItemAfter(new KLT_Field("D", ""), c), 1);
    EXPECT_EQ(list.InsertItemBefore(new KLT_Field("0", ""), a), 1);
    EXPECT_EQ(list.InsertItemBefore(nullptr, a), 0);
    EXPECT_EQ(Names(list), "0ABCD");
    EXPECT_EQ(list.GetCount(), 5u);

    KLT_FieldList copy(list);
    // The source is emptied before the copy is read, so a copy that shared its nodes would now
    // hold freed ones.
    list.Clear();
    EXPECT_EQ(Names(copy), "0ABCD");
    // Assigning a list to itself must keep its contents; an assignment that cleared the target
    // first would lose them here.
    copy = copy;
    KLT_FieldList other = MakeList("XY");
    other = copy;
    // Removes a field from one copy to show that the other, which took the place of X and Y, has
    // nodes of its own.
    copy.DeleteHeadItem();
    EXPECT_EQ(Names(other), "0ABCD");
}

// ------------------------------------------------------------------------------------------
// Configuration objects

TEST(ConfigObj, DuplicateCheckAndFirstMatch)
{
    KLT_ReportCapture capture;
    KLT_ConfigObj root("Root");
    ASSERT_EQ(root.AddField("A", "first", 1), 1);
    EXPECT_EQ(root.AddField("A", "second", 1), 0);
    // The node starts without a name. The refused AddField must neither give it one nor take it
    // over, for the same node is added again further down.
    KLT_Field *node = new KLT_Field(nullptr, "x");
    EXPECT_EQ(root.AddField("A", node, 1), 0); // stays with the caller
    EXPECT_EQ(node->GetName(), nullptr);
    KLT_Field *named = new KLT_Field("A", "y");
    EXPECT_EQ(root.AddField(named, 1), 0);
    EXPECT_EQ(root.AddField(named, 1, 0), 0);
    delete named;
    // One notice for each refusal: the second text, the nameless node offered as A, and the named
    // node through two forms of AddField.
    EXPECT_EQ(capture.Count(KLT_LOG_NOTICE, "Duplicate field name - A"), 4u);
    EXPECT_EQ(root.GetFieldCount(), 1u);

    // With the last argument 0 the duplicate check is off, so a second A goes in. The object now
    // owns the node, has named it and is its parent.
    EXPECT_EQ(root.AddField("A", node, 0), 1);
    EXPECT_STREQ(node->GetName(), "A");
    EXPECT_EQ(node->GetParent(), &root);
    EXPECT_EQ(root.AddField("a", "lower", 1), 1); // case matters
    char buf[16];
    // Two fields are called A at this point, and the look-up has to give the older one, "first",
    // and not "x".
    ASSERT_EQ(root.GetField("A", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "first");
    ASSERT_EQ(root.GetField("a", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "lower");
    EXPECT_EQ(root.GetFieldCount(), 3u);
}

TEST(ConfigObj, SizesAndCounts)
{
    KLT_ConfigObj root("Root");
    EXPECT_EQ(root.GetNameSize(), 6u);
    EXPECT_EQ(root.GetDataSize(), 17u);
    // The cast makes the null a text pointer, which selects the constructor that takes a name. The
    // object starts nameless and gets the name Data when it is added.
    KLT_ConfigObj *data = new KLT_ConfigObj(static_cast<const char *>(nullptr));
    ASSERT_EQ(root.AddField("Data", data, 1), 1);
    // A name counts as its length plus 2, and an object adds 11 to that. Root is 4 + 2 + 11 = 17,
    // Data is also four letters long and gives another 17, so together they make 34.
    EXPECT_EQ(root.GetDataSize(), 34u);
    // The total includes the object it is asked of: Root and Data make 2 here, and Other with x, y
    // and empty makes 4 below.
    EXPECT_EQ(root.GetTotalFieldCount(), 2u);

    KLT_ConfigObj other("Other");
    other.AddField("x", "ab", 0);
    other.AddField("y", 7, 0);
    other.AddConfigObj("empty");
    EXPECT_EQ(other.GetTotalFieldCount(), 4u);
    // plain field: name size + value size + 11
    EXPECT_EQ(other.GetDataSize(), 7u + 11u + (3u + 4u + 11u) + (3u + 3u + 11u) + (7u + 11u));
}

TEST(ConfigObj, TypedFieldsRoundTripExactly)
{
    KLT_ConfigObj obj("T");
    const int ints[] = {0, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
    const KLT_U32 u32s[] = {0, 1, 0xFFFFFFFFu};
    const KLT_U64 u64s[] = {0, 0xFFFFFFFFFFFFFFFFull, 1ull << 40};
    // Values that a careless conversion to text would change: 0.1 and 1/3 have no exact binary
    // form, -0.0 carries just a sign, 5e-324 is the smallest positive double and 1e308 lies close
    // to the largest.
    const double doubles[] = {0.1, -0.0, 1e308, 5e-324, 1.0 / 3.0, -123456.789, 2.5};
    for (int v : ints)
        obj.AddField("i", v, 0);
    for (KLT_U32 v : u32s)
        obj.AddField("u", v, 0);
    for (KLT_U64 v : u64s)
        obj.AddField("q", v, 0);
    for (double v : doubles)
        obj.AddField("d", v, 0);

    std::string text;
    ASSERT_EQ(obj.SaveToBuffer(text, nullptr, nullptr), 1);
    KLT_ConfigObj back("T");
    ASSERT_EQ(back.LoadFromBuffer(text.data(), text.size(), nullptr, nullptr), 1);
    // One position for each kind of number. The fields come back in the order in which they were
    // added, so each counter walks its own array in step with the loop.
    size_t i = 0, u = 0, q = 0, d = 0;
    for (KLT_Field *f = back.GetHead(); f; f = f->GetNext()) {
        // Several fields share the name i, and a look-up by name gives the first of them. Each
        // text is therefore moved to an object of its own and read there under a name that occurs
        // once.
        KLT_ConfigObj one("one");
        one.AddField(new KLT_Field("v", f->GetValue()));
        switch (f->GetName()[0]) {
        case 'i': {
            int v = 1;
            ASSERT_EQ(one.GetField("v", &v), 1);
            EXPECT_EQ(v, ints[i++]);
            break;
        }
        case 'u': {
            KLT_U32 v = 1;
            ASSERT_EQ(one.GetField("v", &v), 1);
            EXPECT_EQ(v, u32s[u++]);
            break;
        }
        case 'q': {
            KLT_U64 v = 1;
            ASSERT_EQ(one.GetField("v", &v), 1);
            EXPECT_EQ(v, u64s[q++]);
            break;
        }
        default: {
            double v = 1;
            ASSERT_EQ(one.GetField("v", &v), 1);
            // The bytes are compared, because == treats -0.0 and 0.0 as equal and would hide a
            // lost sign.
            EXPECT_EQ(std::memcmp(&v, &doubles[d++], sizeof v), 0) << f->GetValue();
        }
        }
    }
    // The doubles were added last, so reaching the end of their array shows that the loop did not
    // stop early on a shortened list.
    EXPECT_EQ(d, std::size(doubles));
}

TEST(ConfigObj, TypedGetRefusesWhatIsNotThatNumber)
{
    KLT_ConfigObj obj("T");
    // Each text resembles a number but is not one as a whole: it is empty, has a blank at an end,
    // goes on after the digits, is written in hex, uses a decimal comma or has two signs. A reader
    // that stopped at the first odd character would take "12abc" as 12.
    const char *bad[] = {"", " 1", "1 ", "12abc", "0x10", "1,5", "--1"};
    for (const char *text : bad) {
        obj.Clear();
        obj.AddField("v", text, 0);
        // Starting from 42 shows that a refused read leaves the caller's variable alone, so a
        // default set beforehand survives.
        int i = 42;
        KLT_U32 u = 42;
        KLT_U64 q = 42;
        double d = 42;
        EXPECT_EQ(obj.GetField("v", &i), 0) << text;
        EXPECT_EQ(obj.GetField("v", &u), 0) << text;
        EXPECT_EQ(obj.GetField("v", &q), 0) << text;
        EXPECT_EQ(obj.GetField("v", &d), 0) << text;
        EXPECT_EQ(i, 42);
        EXPECT_EQ(d, 42);
    }
    obj.Clear();
    obj.AddField("neg", "-1", 0);
    // This is 2 to the power 32, one more than a 32-bit unsigned number can hold; a conversion
    // that wrapped round would give 0.
    obj.AddField("big", "4294967296", 0);
    KLT_U32 u = 7;
    EXPECT_EQ(obj.GetField("neg", &u), 0);
    EXPECT_EQ(obj.GetField("big", &u), 0);
    EXPECT_EQ(obj.GetField("missing", &u), 0);
    EXPECT_EQ(u, 7u);
    // an object is not a field, and a field is not an object
    obj.AddConfigObj("child");
    char buf[8] = "keep";
    EXPECT_EQ(obj.GetField("child", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "keep");
    KLT_ConfigObj *child = nullptr;
    EXPECT_EQ(obj.GetField("neg", &child), 0);
    EXPECT_EQ(obj.GetConfigObj("child", &child), 1);
    // The existence check covers child objects as well as plain fields, unlike the typed reads
    // above, which insist on the right kind.
    EXPECT_EQ(obj.IsFieldExists("child"), 1);
    EXPECT_EQ(obj.IsFieldExists(nullptr), 0);
}

TEST(ConfigObj, TextGetIsBoundedAndTerminated)
{
    KLT_ConfigObj obj("T");
    obj.AddField("v", "ab\xE2\x82\xAC", 0); // "ab€"
    char buf[8];
    // The filler makes a write beyond the size given to GetField visible: buf[4] must still be Z
    // afterwards.
    std::memset(buf, 'Z', sizeof buf);
    // Size 4 leaves room for three bytes and the terminator. The value is a, b and the three bytes
    // of the euro sign, so a plain cut would keep the first of those three; the text is cut before
    // the sign instead.
    ASSERT_EQ(obj.GetField("v", buf, 4), 1);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(buf[4], 'Z');
    // With size 0 there is no room even for the terminator, so the call has to fail without
    // writing.
    EXPECT_EQ(obj.GetField("v", buf, 0), 0);
}

TEST(ConfigObj, CopiesAreDeepAndDetachHandsOver)
{
    auto *root = new KLT_ConfigObj("Root");
    KLT_ConfigObj *child = root->AddConfigObj("Child");
    child->AddField("x", "1", 0);
    root->AddField("y", "2", 0);

    KLT_ConfigObj copy(*root);
    KLT_ConfigObj assigned("Other");
    assigned.AddField("old", "gone", 0);
    assigned = *root;
    // The source is destroyed before the copies are examined, so a child shared with it would now
    // be freed memory.
    root->Destroy(); // the copies own their nodes
    for (KLT_ConfigObj *c : {&copy, &assigned}) {
        EXPECT_STREQ(c->GetName(), "Root");
        KLT_ConfigObj *cc = nullptr;
        ASSERT_EQ(c->GetConfigObj("Child", &cc), 1);
        // A copied child has to point to its new owner. If the parent pointer were copied as it
        // stood, it would lead to the destroyed root.
        EXPECT_EQ(cc->GetParent(), c);
        char buf[4];
        ASSERT_EQ(cc->GetField("x", buf, sizeof buf), 1);
        EXPECT_STREQ(buf, "1");
        EXPECT_EQ(c->IsFieldExists("old"), 0);
    }

    // The detached node belongs to the caller and has no parent or neighbour, which is what allows
    // it to be added to another object below.
    KLT_Field *detached = copy.DetachField("Child");
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(detached->GetParent(), nullptr);
    EXPECT_EQ(detached->GetNext(), nullptr);
    EXPECT_EQ(copy.GetFieldCount(), 1u);
    EXPECT_EQ(copy.DetachField("Child"), nullptr);
    EXPECT_EQ(assigned.DetachField(detached), nullptr); // not a child of that object
    ASSERT_EQ(assigned.AddField(detached, 0), 1);       // adopted elsewhere
    // The object already had Child and y. The adopted node is a second Child, accepted because the
    // duplicate check was off, and makes three.
    EXPECT_EQ(assigned.GetFieldCount(), 3u);
    EXPECT_EQ(assigned.RemoveField("Child"), 1);
    EXPECT_EQ(assigned.RemoveField("nothing"), 0);
    EXPECT_EQ(assigned.DeleteFieldByIndex(5), 0);
    EXPECT_EQ(assigned.DeleteFieldByIndex(0), 1);
    EXPECT_EQ(assigned.Clear(), 1);
    EXPECT_EQ(assigned.GetFieldCount(), 0u);
}

// ------------------------------------------------------------------------------------------
// Codec

KLT_ConfigObj HardTree()
{
    KLT_ConfigObj root("Root");
    // Texts that a format of lines and tabs can stumble over: the separators themselves, the
    // escape character, something that already looks like an escape, a comment mark, the letter
    // that ends an object, blanks at the ends and bytes that are not UTF-8. Each of the 13 is used
    // as a name with each of the 13 as a value, which gives 169 fields.
    const char *texts[] = {"",       "plain",       "new\nline", "tab\there", "a=b",  "100%",
                           "%41",    "\xFF\xFE bad", "\r\n",      "#hash",     " lead ", "E",
                           "\x7F"};
    for (const char *name : texts)
        for (const char *value : texts)
            root.AddField(name, value, 0);
    root.AddField("dup", "1", 0);
    root.AddField("dup", "2", 0);
    // A null value next to the many empty ones. SameTree tells the two apart, so the text format
    // has to write them differently.
    root.AddField(new KLT_Field("novalue", nullptr));
    root.AddConfigObj("");
    root.AddConfigObj("empty object");
    root.AddField("empty object", "", 0); // a field with the same name as an object
    KLT_ConfigObj *withValue = root.AddConfigObj("valued");
    withValue->SetValue("object value");
    root.AddField("big", std::string(1 << 20, 'v').c_str(), 0);
    // Goes down 100 levels, each new object becoming the parent of the next. That stays below the
    // default depth limit, which BoundsOnSizeDepthAndNodes finds at 256 objects below the root.
    KLT_ConfigObj *deep = &root;
    for (int i = 0; i < 100; ++i) {
        deep = deep->AddConfigObj(i % 2 ? "odd" : "even");
        deep->AddField("level", i, 0);
    }
    return root;
}

TEST(ConfigCodec, HardTreeRoundTripsThroughFileAndBuffer)
{
    TempDir dir;
    KLT_ConfigObj tree = HardTree();
    std::string path = dir.File("tree.cfg");
    KLT_U32 error = 1;
    ASSERT_EQ(tree.Save(path.c_str(), KLT_GetDck(), &error), 1);
    EXPECT_EQ(error, 0u);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The saved file may be read and written by its owner and by nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    KLT_ConfigObj back("Loaded");
    // This field must be gone after loading, since Load replaces the contents and does not add to
    // them; one field too many would fail the comparison.
    back.AddField("stale", "x", 0);
    ASSERT_EQ(back.Load(path.c_str(), KLT_GetDck(), &error), 1) << error;
    EXPECT_STREQ(back.GetName(), "Loaded"); // the caller's root name stays
    EXPECT_TRUE(SameTree(tree, back, false));

    std::string buffer;
    ASSERT_EQ(tree.SaveToBuffer(buffer, nullptr, nullptr), 1);
    // The file was saved with KLT_GetDck() and the buffer with a null key, so equal bytes show
    // that null stands for the current tag when writing.
    EXPECT_EQ(buffer, ReadFile(path));
    KLT_ConfigObj fromBuffer("B");
    ASSERT_EQ(fromBuffer.LoadFromBuffer(buffer.data(), buffer.size(), nullptr, nullptr), 1);
    EXPECT_TRUE(SameTree(tree, fromBuffer, false));
    EXPECT_EQ(tree.GetTotalFieldCount(), fromBuffer.GetTotalFieldCount());

    // saving again replaces the file and leaves no temporary behind
    tree.RemoveField("big");
    ASSERT_EQ(tree.Save(path.c_str(), nullptr, &error), 1);
    // Counts the entries of the directory: the saved file has to be the single one left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.File("")), fs::directory_iterator()), 1);
}

// An object encoded once is written as its plain form wherever it is linked, copies included;
// written in pieces, its text is the shared one itself, not a copy of it.
TEST(ConfigCodec, EncodedObjectsAreWrittenAsTheirPlainFormWithoutACopy)
{
    KLT_ConfigObj plain = HardTree();
    auto text = std::make_shared<std::string>();
    // Encodes the children of plain once, then appends one more field directly to the text. The
    // same field is added to plain afterwards, so that both still describe the same object.
    KLT_EncodedConfigObj::EncodeChildren(plain, text.get());
    KLT_EncodedConfigObj::BeginField(text.get(), "long\tname");
    // The value arrives in two parts, and each contains a character that needs escaping. The
    // lengths 3 and 5 count the bytes as given, before any escaping.
    KLT_EncodedConfigObj::AppendValue(text.get(), "50%", 3);
    KLT_EncodedConfigObj::AppendValue(text.get(), "\nmore", 5);
    KLT_EncodedConfigObj::EndField(text.get());
    plain.AddField("long\tname", "50%\nmore", 0);

    KLT_ConfigObj expected("Reply"), sent("Reply");
    for (KLT_ConfigObj *root : {&expected, &sent})
        root->AddField("before", "1", 0);
    expected.AddField("Obj", new KLT_ConfigObj(plain), 0);
    // The name given here is replaced by Obj on adding, as happens to the plain copy, so the two
    // replies must come out alike.
    sent.AddField("Obj", new KLT_EncodedConfigObj("Plain", text), 0);
    for (KLT_ConfigObj *root : {&expected, &sent})
        root->AddField("after", "2", 0);
    std::string want, got;
    ASSERT_EQ(expected.SaveToBuffer(want, nullptr, nullptr), 1);
    ASSERT_EQ(sent.SaveToBuffer(got, nullptr, nullptr), 1);
    EXPECT_EQ(got, want);
    const KLT_ConfigObj copy(sent);
    ASSERT_EQ(copy.SaveToBuffer(got, nullptr, nullptr), 1);
    EXPECT_EQ(got, want);

    KLT_ConfigText pieces;
    ASSERT_EQ(KLT_SaveConfigText(copy, &pieces, nullptr, nullptr), 1);
    bool shared = false;
    // Compares addresses and not contents: a copied text would have equal characters but start
    // elsewhere in memory.
    for (size_t i = 0; i < pieces.Count(); ++i)
        shared = shared || pieces.Piece(i).data() == text->data();
    EXPECT_TRUE(shared);
    EXPECT_EQ(std::move(pieces).Join(), want);
}

TEST(ConfigCodec, HandWrittenFileWithCommentsIndentAndCrLf)
{
    // Mixes what a person may type: both kinds of line end, a comment, an empty line and
    // indentation. A field line is split at its first two tabs, so the tab inside the note belongs
    // to the value, and %25 in a name stands for a percent sign.
    std::string text = "KLTCFG 1 orv-config\r\n"
                       "# a comment\n"
                       "O\tShellCommand\n"
                       "  F\tName\tList files\r\n"
                       "\n"
                       "  O\tInputs\n"
                       "    F\t/home/user/a b\t0\n"
                       "    F\t/home/user/100%25\t1\n"
                       "  E\n"
                       "  F\tNote\ttabs\tinside\n"
                       "E\n";
    KLT_ConfigObj obj("Cmd");
    KLT_ConfigError error;
    ASSERT_EQ(obj.LoadFromBuffer(text.data(), text.size(), KLT_GetDck(), &error), 1) << error.code << " line " << error.line;
    char buf[64];
    ASSERT_EQ(obj.GetField("Name", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "List files");
    ASSERT_EQ(obj.GetField("Note", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "tabs\tinside");
    KLT_ConfigObj *inputs = nullptr;
    ASSERT_EQ(obj.GetConfigObj("Inputs", &inputs), 1);
    // Starts at a number that the text does not contain, so the 1 below must have been read from
    // it.
    KLT_U32 kind = 9;
    ASSERT_EQ(inputs->GetField("/home/user/100%", &kind), 1);
    EXPECT_EQ(kind, 1u);
    EXPECT_STREQ(inputs->GetHead()->GetName(), "/home/user/a b");
}

TEST(ConfigCodec, MalformedInputGivesItsErrorAndLineAndKeepsTheTree)
{
    struct Case
    {
        const char *what;
        // Holds a string and not a pointer because one row contains a zero byte. That row gives
        // its length explicitly; built from the literal alone, the string would end at the zero
        // and the row would test something else.
        std::string text;
        KLT_U32 code;
        KLT_U32 line;
    } cases[] = {
        {"empty", "", KLT_CFG_ERR_FORMAT, 1},
        {"other magic", "KLTCFX 1 orv-config\nO\tR\nE\n", KLT_CFG_ERR_FORMAT, 1},
        {"version", "KLTCFG 2 orv-config\nO\tR\nE\n", KLT_CFG_ERR_VERSION, 1},
        {"tag", "KLTCFG 1 other\nO\tR\nE\n", KLT_CFG_ERR_TAG, 1},
        {"no root", "KLTCFG 1 orv-config\n", KLT_CFG_ERR_SYNTAX, 1},
        {"field as root", "KLTCFG 1 orv-config\nF\tR\tv\nE\n", KLT_CFG_ERR_SYNTAX, 2},
        {"unknown kind", "KLTCFG 1 orv-config\nO\tR\nX\ta\tb\nE\n", KLT_CFG_ERR_SYNTAX, 3},
        {"no separator", "KLTCFG 1 orv-config\nO\tR\nFname\nE\n", KLT_CFG_ERR_SYNTAX, 3},
        {"short escape", "KLTCFG 1 orv-config\nO\tR\nF\ta\tb%4\nE\n", KLT_CFG_ERR_SYNTAX, 3},
        {"bad escape", "KLTCFG 1 orv-config\nO\tR\nF\ta%G1\tb\nE\n", KLT_CFG_ERR_SYNTAX, 3},
        {"escaped zero", "KLTCFG 1 orv-config\nO\tR\nF\ta\tb%00\nE\n", KLT_CFG_ERR_SYNTAX, 3},
        {"raw zero", std::string("KLTCFG 1 orv-config\nO\tR\nF\ta\tb\0c\nE\n", 33), KLT_CFG_ERR_SYNTAX, 3},
        {"control byte", "KLTCFG 1 orv-config\nO\tR\nF\ta\x01\tb\nE\n", KLT_CFG_ERR_SYNTAX, 3},
        {"unclosed", "KLTCFG 1 orv-config\nO\tR\nO\tC\nE\n", KLT_CFG_ERR_SYNTAX, 4},
        {"extra end", "KLTCFG 1 orv-config\nO\tR\nE\nE\n", KLT_CFG_ERR_SYNTAX, 4},
        {"after root", "KLTCFG 1 orv-config\nO\tR\nE\nF\tx\ty\n", KLT_CFG_ERR_SYNTAX, 4},
        {"end with text", "KLTCFG 1 orv-config\nO\tR\nEnd\n", KLT_CFG_ERR_SYNTAX, 3},
    };
    for (const Case &c : cases) {
        // The object has contents before the load, because a failed load has to leave the old tree
        // as it was and not empty or half filled.
        KLT_ConfigObj obj("Keep");
        obj.AddField("old", "value", 0);
        KLT_ConfigError error;
        EXPECT_EQ(obj.LoadFromBuffer(c.text.data(), c.text.size(), KLT_GetDck(), &error), 0) << c.what;
        EXPECT_EQ(error.code, c.code) << c.what;
        EXPECT_EQ(error.line, c.line) << c.what;
        // Asserted and not merely expected, since the next line follows the head pointer, which
        // may be null in an empty object.
        ASSERT_EQ(obj.GetFieldCount(), 1u) << c.what;
        EXPECT_STREQ(obj.GetHead()->GetName(), "old");
    }
    // without a key any tag is accepted
    std::string other = "KLTCFG 1 other\nO\tR\nF\ta\tb\nE\n";
    KLT_ConfigObj obj("R");
    EXPECT_EQ(obj.LoadFromBuffer(other.data(), other.size(), nullptr, nullptr), 1);
}

TEST(ConfigCodec, BoundsOnSizeDepthAndNodes)
{
    std::string deep = "KLTCFG 1 orv-config\nO\tR\n";
    // Opens far more objects than any limit allows and closes none of them. The loader has to stop
    // at its depth limit, well before it gets to the missing ends.
    for (int i = 0; i < 100000; ++i)
        deep += "O\tx\n";
    KLT_ConfigObj obj("R");
    KLT_ConfigError error;
    EXPECT_EQ(obj.LoadFromBuffer(deep.data(), deep.size(), nullptr, &error), 0);
    EXPECT_EQ(error.code, KLT_CFG_ERR_TOO_DEEP);
    // The header and the root take two lines, so this is the line that opens the 257th object
    // below the root; 256 are accepted by default.
    EXPECT_EQ(error.line, 2u + 257u);

    // Limits small enough to reach by hand. The texts called two, three and many are all shorter
    // than 64 bytes, so depth or node count is what decides there.
    KLT_ConfigLimits small;
    small.max_depth = 2;
    small.max_nodes = 3;
    small.max_bytes = 64;
    std::string two = "KLTCFG 1 orv-config\nO\tR\nO\ta\nO\tb\nE\nE\nE\n";
    EXPECT_EQ(obj.LoadFromBuffer(two.data(), two.size(), nullptr, &error, small), 1);
    // Object c lies three levels below the root and breaks the depth limit of 2. The three nodes
    // alone would still be allowed.
    std::string three = "KLTCFG 1 orv-config\nO\tR\nO\ta\nO\tb\nO\tc\nE\nE\nE\nE\n";
    EXPECT_EQ(obj.LoadFromBuffer(three.data(), three.size(), nullptr, &error, small), 0);
    EXPECT_EQ(error.code, KLT_CFG_ERR_TOO_DEEP);
    std::string many = "KLTCFG 1 orv-config\nO\tR\nF\t1\nF\t2\nF\t3\nF\t4\nE\n";
    EXPECT_EQ(obj.LoadFromBuffer(many.data(), many.size(), nullptr, &error, small), 0);
    EXPECT_EQ(error.code, KLT_CFG_ERR_TOO_LARGE);
    EXPECT_EQ(error.line, 6u);
    std::string large = "KLTCFG 1 orv-config\nO\tR\nF\ta\t" + std::string(64, 'x') + "\nE\n";
    EXPECT_EQ(obj.LoadFromBuffer(large.data(), large.size(), nullptr, &error, small), 0);
    EXPECT_EQ(error.code, KLT_CFG_ERR_TOO_LARGE);

    TempDir dir;
    WriteFile(dir.File("large.cfg"), large);
    // The same limits have to hold when the text comes from a file: the 64 letters with their
    // header and markup exceed 64 bytes.
    EXPECT_EQ(obj.LoadEx(dir.File("large.cfg").c_str(), nullptr, &error, small), 0);
    EXPECT_EQ(error.code, KLT_CFG_ERR_TOO_LARGE);
}

// What LoadFromBuffer takes is known before it parses: KLT_ConfigLoadCost is at least the tree
// it keeps (as the allocator counts it) plus the text of its longest line, which it holds while
// it decodes that line; and, for text written without escapes, not much more. Shapes: many tiny
// fields (the cost of a request built to be expensive), one large value (a report image), long
// names, nested objects, and values written as escapes (three bytes for one).
TEST(ConfigCodec, LoadCostBoundsWhatTheTreeTakes)
{
    // Adds the bytes in use in the heap and those in blocks mapped on their own. glibc maps large
    // requests separately, so a value of 8 MiB could be missing from the first number.
    auto in_use = [] {
        const struct mallinfo2 m = ::mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    {
        const size_t before = in_use();
        // A trial allocation of 1 MiB that must raise the count by at least that much; otherwise
        // the measurements below mean nothing and the test is skipped. Writing to it makes the
        // memory really used.
        std::unique_ptr<char[]> probe(new char[1u << 20]);
        probe[0] = 1;
        if (in_use() - before < (1u << 20))
            GTEST_SKIP() << "the allocator's counts are not the system's (a sanitizer's allocator)";
    }
    auto text = [](const std::string &lines) { return "KLTCFG 1 orv-config\nO\tRoot\n" + lines + "E\n"; };
    std::string tiny, large, names, nested, escaped;
    for (int i = 0; i < 100000; ++i)
        tiny += "F\ta\t" + std::to_string(i % 10) + "\n";
    large = "F\tReportImage\t" + std::string(8u << 20, 'Q') + "\n";
    for (int i = 0; i < 2000; ++i)
        names += "F\t" + std::string(1000, 'n') + std::to_string(i) + "\t1\n";
    // Opens 60 objects, each inside the one before and with a field of its own; the second loop
    // supplies the 60 matching ends.
    for (int depth = 0; depth < 60; ++depth)
        nested += "O\to" + std::to_string(depth) + "\nF\tf\tvalue\n";
    for (int depth = 0; depth < 60; ++depth)
        nested += "E\n";
    for (int i = 0; i < 1000; ++i) {
        escaped += "F\te\t";
        // Each value is 900 bytes in the text and 300 line feeds once decoded.
        for (int j = 0; j < 300; ++j)
            escaped += "%0A";
        escaped += "\n";
    }
    const struct
    {
        const char *what;
        std::string data;
        bool plain; // written without escapes: the cost is close to what it takes
    } cases[] = {
        {"100,000 tiny fields", text(tiny), true},
        {"one value of 8 MiB", text(large), true},
        {"2,000 names of 1 KiB", text(names), true},
        {"60 nested objects", text(nested), true},
        {"values written as escapes", text(escaped), false},
    };
    for (const auto &c : cases) {
        size_t longest = 0;
        // Finds the longest line without its line feed. Each text ends in a line feed, so the
        // search succeeds for as long as the loop runs.
        for (size_t at = 0, nl; at < c.data.size(); at = nl + 1) {
            nl = c.data.find('\n', at);
            longest = std::max(longest, nl - at);
        }
        const size_t cost = KLT_ConfigLoadCost(c.data.data(), c.data.size());
        // Created before the first measurement, so that the difference covers what loading adds
        // and not the root object itself.
        auto root = std::make_unique<KLT_ConfigObj>("Root");
        const size_t before = in_use();
        KLT_ConfigError error;
        ASSERT_EQ(root->LoadFromBuffer(c.data.data(), c.data.size(), nullptr, &error), 1) << c.what;
        const size_t kept = in_use() - before;
        // The lower bound is what matters to a caller that reserves memory by this cost: too small
        // a figure would let a load take more than was set aside for it.
        EXPECT_GE(cost, kept + longest) << c.what << ": kept " << kept;
        if (c.plain) {
            // Allows one tenth over the need plus 300 KiB. For a need of 10 MiB the cost may be up
            // to 11 MiB and 300 KiB; the fixed part leaves room in small cases such as the nested
            // objects.
            EXPECT_LE(cost, (kept + longest) * 11 / 10 + (300u << 10)) << c.what << ": kept " << kept;
        }
    }
}

TEST(ConfigCodec, FileErrorsAreDistinct)
{
    TempDir dir;
    KLT_ConfigObj obj("R");
    obj.AddField("keep", "1", 0);
    KLT_U32 error = 0;
    EXPECT_EQ(obj.Load(dir.File("missing.cfg").c_str(), KLT_GetDck(), &error), 0);
    EXPECT_EQ(error, KLT_CFG_ERR_NOT_FOUND);
    // A missing parent directory counts as not found, just like a missing file.
    EXPECT_EQ(obj.Load(dir.File("missing/below.cfg").c_str(), KLT_GetDck(), &error), 0);
    EXPECT_EQ(error, KLT_CFG_ERR_NOT_FOUND);
    EXPECT_EQ(obj.Load(dir.File("").c_str(), KLT_GetDck(), &error), 0); // a directory
    EXPECT_EQ(error, KLT_CFG_ERR_READ);
    WriteFile(dir.File("bad.cfg"), "KLTCFG 1 orv-config\nO\tR\nbroken\nE\n");
    KLT_ConfigError detail;
    EXPECT_EQ(obj.LoadEx(dir.File("bad.cfg").c_str(), KLT_GetDck(), &detail), 0);
    EXPECT_EQ(detail.code, KLT_CFG_ERR_SYNTAX);
    EXPECT_EQ(detail.line, 3u);
    EXPECT_EQ(obj.Load(nullptr, KLT_GetDck(), &error), 0);
    EXPECT_EQ(error, KLT_CFG_ERR_ARGUMENT);
    // The field put in at the start has to survive each of the failed loads above.
    EXPECT_EQ(obj.GetFieldCount(), 1u);

    EXPECT_EQ(obj.Save(dir.File("no/such/dir.cfg").c_str(), KLT_GetDck(), &error), 0);
    EXPECT_EQ(error, KLT_CFG_ERR_WRITE);
    // the rename fails: the temporary file is removed and what was there stays
    fs::create_directory(dir.File("taken"));
    EXPECT_EQ(obj.Save(dir.File("taken").c_str(), KLT_GetDck(), &error), 0);
    EXPECT_EQ(error, KLT_CFG_ERR_WRITE);
    EXPECT_TRUE(fs::is_directory(dir.File("taken")));
    for (const auto &entry : fs::directory_iterator(dir.File("")))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
    // Goes through the codes as consecutive numbers, so a code added between these two also needs
    // a text of its own.
    for (KLT_U32 code = KLT_CFG_ERR_NOT_FOUND; code <= KLT_CFG_ERR_CRYPTO; ++code)
        EXPECT_STRNE(KLT_GetConfigErrorText(code), "Unknown error");
}

TEST(ConfigCodec, CrashBeforeRenameKeepsTheOldFile)
{
    TempDir dir;
    std::string path = dir.File("index.cfg");
    KLT_ConfigObj old("R");
    old.AddField("version", "old", 0);
    ASSERT_EQ(old.Save(path.c_str(), KLT_GetDck(), nullptr), 1);
    std::string before = ReadFile(path);

    // The save is cut short in a child process, so that the parent can look at what a crash leaves
    // on the disk. The hook is set in the child and does not affect later tests.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Ending with _exit runs no destructors or exit handlers, so the child does not remove the
        // directory that the parent still has to examine.
        KLT_SetConfigSaveHook([](const char *) { ::_exit(0); }); // dies between write and rename
        KLT_ConfigObj next("R");
        next.AddField("version", std::string(100000, 'n').c_str(), 0);
        // The hook should end the process inside this call. If Save returns, the child exits with
        // 1 and the parent's check of the exit code fails.
        next.Save(path.c_str(), KLT_GetDck(), nullptr);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The new contents are far longer than the old, so even a partial write to the real file would
    // show up in this comparison.
    EXPECT_EQ(ReadFile(path), before);
    KLT_ConfigObj loaded("R");
    ASSERT_EQ(loaded.Load(path.c_str(), KLT_GetDck(), nullptr), 1);
    EXPECT_TRUE(SameTree(old, loaded));
}

TEST(ConfigCodec, DckIsASettingWithADefault)
{
    // Kept as a string of its own, so that the later comparison uses the original characters and
    // not whatever the returned pointer leads to after KLT_SetDck.
    std::string def = KLT_GetDck();
    EXPECT_FALSE(def.empty());
    KLT_SetDck("custom tag");
    EXPECT_STREQ(KLT_GetDck(), "custom tag");
    KLT_ConfigObj obj("R");
    std::string text;
    obj.SaveToBuffer(text, KLT_GetDck(), nullptr);
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // test for a prefix.
    EXPECT_EQ(text.rfind("KLTCFG 1 custom tag\n", 0), 0u);
    // Null brings the default back. Other tests need this, since the tag is shared by the process
    // and their texts are written with the default one.
    KLT_SetDck(nullptr);
    EXPECT_EQ(def, KLT_GetDck());
    KLT_ConfigError error;
    // The text still carries the custom tag while the key is the default again, so the header is
    // refused.
    EXPECT_EQ(obj.LoadFromBuffer(text.data(), text.size(), KLT_GetDck(), &error), 0);
    EXPECT_EQ(error.code, KLT_CFG_ERR_TAG);
}

// Runs a program with arguments and no shell; true when it exits with 0.
bool RunProgram(std::vector<std::string> args)
{
    // These pointers lead into the strings of args, which is taken by value and therefore stays
    // alive and writable until the child has been started. The list has to end with a null
    // pointer.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // WIFEXITED comes first because the exit code has a meaning only when the program ended by
    // itself; one killed by a signal counts as a failure.
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ConfigCodec, NumbersIgnoreADecimalCommaLocale)
{
    TempDir dir;
    const char *name = "de_DE.UTF-8";
    if (!std::setlocale(LC_ALL, name)) {
        // Build the locale privately when the system has not generated it.
        ASSERT_TRUE(RunProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", dir.File(name)}))
            << "localedef (package locales) is needed";
        ::setenv("LOCPATH", dir.File("").c_str(), 1);
        // Second try, now that LOCPATH tells the C library to look in the temporary directory.
        // Without the locale the test would prove nothing, so it stops here.
        ASSERT_NE(std::setlocale(LC_ALL, name), nullptr);
    }
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5"); // the locale is really in force

    KLT_ConfigObj obj("R");
    obj.AddField("d", 1.5, 0);
    obj.AddField("e", 0.1, 0);
    char text[16];
    ASSERT_EQ(obj.GetField("d", text, sizeof text), 1);
    EXPECT_STREQ(text, "1.5");
    double d = 0;
    // Under this locale the C library's own conversion would stop at the point and read 0.1 as 0,
    // so the correct result shows that reading does not depend on the locale either.
    ASSERT_EQ(obj.GetField("e", &d), 1);
    EXPECT_EQ(d, 0.1);
    // The locale and LOCPATH apply to the whole process, and the directory LOCPATH names
    // disappears when this test ends.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
}

} // namespace

namespace {

TEST(ConfigCrypt, SealedContentsOpenOnlyWithTheKey)
{
    KLT_ConfigObj source = HardTree();
    KLT_ConfigObj obj(source);
    ASSERT_EQ(obj.Encrypt("run-time key", 0, 0), 1);
    // Sealing replaces the whole contents by one field, called Sealed, so that not even the names
    // or the number of the old fields can be seen.
    ASSERT_EQ(obj.GetFieldCount(), 1u);
    char probe[64];
    ASSERT_EQ(obj.GetField("Sealed", probe, sizeof probe), 1);
    // Texts long enough that random ciphertext cannot hold them by chance (a five-letter word
    // turns up in about one sealing in a thousand).
    const std::string sealedText = obj.GetHead()->GetValue();
    EXPECT_EQ(sealedText.find("object value"), std::string::npos);
    EXPECT_EQ(sealedText.find(std::string(32, 'v')), std::string::npos);

    // Serves twice: as the state to compare with after the failed attempts, and as the source of
    // the damaged copy.
    KLT_ConfigObj sealed(obj);
    EXPECT_EQ(obj.Decrypt("wrong key", 0, 0), 0);
    EXPECT_EQ(obj.Decrypt("", 0, 0), 0);
    EXPECT_EQ(obj.Decrypt(nullptr, 0, 0), 0);
    EXPECT_TRUE(SameTree(obj, sealed)); // unchanged after a failure

    // a changed character fails the authentication
    KLT_ConfigObj damaged(sealed);
    std::string text = damaged.GetHead()->GetValue();
    // Picks B where the character is already A, so that the text is certain to change.
    text[text.size() / 2] = text[text.size() / 2] == 'A' ? 'B' : 'A';
    damaged.GetHead()->SetValue(text.c_str());
    EXPECT_EQ(damaged.Decrypt("run-time key", 0, 0), 0);

    ASSERT_EQ(obj.Decrypt("run-time key", 0, 0), 1);
    EXPECT_TRUE(SameTree(obj, source));
    // The first opening removed the Sealed field, so a second one has nothing to work on and
    // reports failure.
    EXPECT_EQ(obj.Decrypt("run-time key", 0, 0), 0); // nothing sealed any more
    KLT_ConfigObj empty("E");
    EXPECT_EQ(empty.Encrypt(nullptr, 0, 0), 0);
}

// A program's changes (base to mine) merged into the configuration on disk, three ways, every
// object matched by its identity at every level: what it did not change stays as disk has it,
// what only it changed or added is taken, a rename is a change of a field, what either side
// deleted stays deleted, fields both changed keep this program's value and are reported, and
// two objects added under one handed-out id are told apart.
TEST(ConfigMerge, ChangesAreMergedByIdentityAtEveryLevel)
{
    // "O name", "F name value", "E": one node a line, blanks for the tabs.
    auto parse = [](const char *text) {
        // Starts with the header, which the cases leave out. It also ends in a line feed, which
        // gives the search for the start of the current line something to find from the first
        // character on.
        std::string data = "KLTCFG 1 orv-config\n";
        for (const char *p = text; *p; ++p) {
            // A blank becomes a tab while the current line has fewer than two. "F Name x" thus
            // gets both of its separators, and any further blank would remain part of the value.
            const bool separator = *p == ' ' && std::count(data.begin() + data.rfind('\n'), data.end(), '\t') < 2;
            data += separator ? '\t' : *p;
        }
        KLT_ConfigObj obj("C");
        KLT_ConfigError error;
        EXPECT_EQ(obj.LoadFromBuffer(data.data(), data.size(), nullptr, &error), 1) << text;
        return obj;
    };
    auto text = [](const KLT_ConfigObj &obj) {
        std::string out;
        KLT_U32 error = 0;
        obj.SaveToBuffer(out, nullptr, &error);
        // Cuts off the header line, so that the result starts at the root object.
        return out.substr(out.find('\n') + 1);
    };
    KLT_MergeRules rules;
    rules.identities = {{"P", "Id", false, true}, {"I", "Path"}, {"D", "Share", true}};
    rules.fields = {{"C", "total", KLT_MergeFieldKind::Total}, {"C", "stamp", KLT_MergeFieldKind::Quiet},
                    {"J", "c", KLT_MergeFieldKind::List}};
    // A value sealed on disk reads "S:" and the plain value.
    rules.same_value = [](const char *disk, const char *plain) { return std::string(disk) == std::string("S:") + plain; };
    // Base is the state both sides started from, mine is this program's and disk is what another
    // program has saved since. For the totals, base 10, mine 12 and disk 15 give 15 + (12 - 10) =
    // 17. For the list, base 3 5, mine 5 7 and disk 3 5 9 give 5 9 7: the 3 removed here goes, and
    // the 7 added here follows what disk has.
    struct Case
    {
        const char *what, *base, *mine, *disk, *merged;
        const char *conflict; // the start of the one conflict reported, or null
        const char *collision = nullptr; // "name=identity/..." of the one collision, or null
    };
    // The last two rows settle the order. With mine 2 1 and disk 1 3 2, this program moved
    // something, so its order holds and 3 goes before 2, its successor on disk: 3 2 1. With mine 1
    // 4 2 and disk 2 1, the other side did the moving, so disk's order holds and 4 goes before 2:
    // 4 2 1.
    const Case cases[] = {
        {"nothing changed here", "O C\nF a 1\nE\n", "O C\nF a 1\nE\n", "O C\nF a 2\nF b 3\nE\n", "O C\nF a 2\nF b 3\nE\n",
         nullptr},
        {"a field changed here only", "O C\nF a 1\nE\n", "O C\nF a 5\nE\n", "O C\nF a 1\nF b 3\nE\n",
         "O C\nF a 5\nF b 3\nE\n", nullptr},
        {"a field both changed: the later save's value, reported", "O C\nF a 1\nE\n", "O C\nF a 5\nE\n",
         "O C\nF a 2\nE\n", "O C\nF a 5\nE\n", "a was changed here and by another program"},
        {"a field both changed alike", "O C\nF a 1\nE\n", "O C\nF a 5\nE\n", "O C\nF a 5\nE\n", "O C\nF a 5\nE\n",
         nullptr},
        {"a time stamp both changed: not reported", "O C\nF stamp 1\nE\n", "O C\nF stamp 5\nE\n",
         "O C\nF stamp 2\nE\n", "O C\nF stamp 5\nE\n", nullptr},
        {"a rename here and a change there: one object",
         "O C\nO P\nF Id 2\nF Name x\nF v 1\nE\nE\n", "O C\nO P\nF Id 2\nF Name y\nF v 1\nE\nE\n",
         "O C\nO P\nF Id 2\nF Name x\nF v 7\nE\nE\n", "O C\nO P\nF Id 2\nF Name y\nF v 7\nE\nE\n", nullptr},
        {"deep: inputs of one object added on both sides, one changed",
         "O C\nO P\nF Id 1\nO L\nO I\nF Path /a\nF Kind 0\nE\nE\nE\nE\n",
         "O C\nO P\nF Id 1\nO L\nO I\nF Path /a\nF Kind 1\nE\nO I\nF Path /b\nF Kind 0\nE\nE\nE\nE\n",
         "O C\nO P\nF Id 1\nO L\nO I\nF Path /a\nF Kind 0\nE\nO I\nF Path /c\nF Kind 0\nE\nE\nE\nE\n",
         "O C\nO P\nF Id 1\nO L\nO I\nF Path /a\nF Kind 1\nE\nO I\nF Path /c\nF Kind 0\nE\nO I\nF Path /b\nF Kind 0\nE\nE\nE\nE\n",
         nullptr},
        {"deleted here, unchanged there: gone", "O C\nO P\nF Id 1\nE\nO P\nF Id 2\nE\nE\n", "O C\nO P\nF Id 2\nE\nE\n",
         "O C\nO P\nF Id 1\nE\nO P\nF Id 2\nE\nE\n", "O C\nO P\nF Id 2\nE\nE\n", nullptr},
        {"deleted here, changed there: gone, reported", "O C\nO P\nF Id 1\nF v 1\nE\nE\n", "O C\nE\n",
         "O C\nO P\nF Id 1\nF v 2\nE\nE\n", "O C\nE\n", "P[1] was deleted here"},
        {"deleted there, changed here: stays deleted, reported", "O C\nO P\nF Id 1\nF v 1\nE\nE\n",
         "O C\nO P\nF Id 1\nF v 3\nE\nE\n", "O C\nE\n", "O C\nE\n", "P[1] was deleted by another program"},
        {"one id added on both sides: disk's stays, mine's collides", "O C\nF NextId 1\nE\n",
         "O C\nF NextId 2\nO P\nF Id 1\nF Name mine\nE\nE\n", "O C\nF NextId 2\nO P\nF Id 1\nF Name theirs\nE\nE\n",
         "O C\nF NextId 2\nO P\nF Id 1\nF Name theirs\nE\nE\n", nullptr, "P=1"},
        {"one input path added on both sides: one input", "O C\nE\n", "O C\nO I\nF Path /a\nF Kind 0\nE\nE\n",
         "O C\nO I\nF Path /a\nF Kind 0\nE\nE\n", "O C\nO I\nF Path /a\nF Kind 0\nE\nE\n", nullptr},
        {"a share named in another case is the same drive", "O C\nO D\nF Share //srv/x\nF User a\nE\nE\n",
         "O C\nO D\nF Share //srv/x\nF User b\nE\nE\n", "O C\nO D\nF Share //SRV/x\nF User a\nE\nE\n",
         "O C\nO D\nF Share //SRV/x\nF User b\nE\nE\n", nullptr},
        {"a list of values: removed here, added on both sides", "O C\nO J\nF c 3\nF c 5\nE\nE\n",
         "O C\nO J\nF c 5\nF c 7\nE\nE\n", "O C\nO J\nF c 3\nF c 5\nF c 9\nE\nE\n", "O C\nO J\nF c 5\nF c 9\nF c 7\nE\nE\n",
         nullptr},
        {"a name that repeats outside a list: matched by place", "O C\nF d 1\nF d 1\nE\n", "O C\nF d 2\nF d 2\nE\n",
         "O C\nF d 1\nF d 1\nF d 3\nE\n", "O C\nF d 2\nF d 2\nF d 3\nE\n", nullptr},
        {"counters take the larger, totals add up", "O C\nF NextId 3\nF total 10\nE\n", "O C\nF NextId 4\nF total 12\nE\n",
         "O C\nF NextId 6\nF total 15\nE\n", "O C\nF NextId 6\nF total 17\nE\n", nullptr},
        {"a sealed secret on disk that opens to base's is not a change there", "O C\nF pw old\nE\n", "O C\nF pw new\nE\n",
         "O C\nF pw S:old\nE\n", "O C\nF pw new\nE\n", nullptr},
        {"moved here: mine's order, what disk added before its successor there",
         "O C\nO P\nF Id 1\nE\nO P\nF Id 2\nE\nE\n", "O C\nO P\nF Id 2\nE\nO P\nF Id 1\nE\nE\n",
         "O C\nO P\nF Id 1\nE\nO P\nF Id 3\nE\nO P\nF Id 2\nE\nE\n", "O C\nO P\nF Id 3\nE\nO P\nF Id 2\nE\nO P\nF Id 1\nE\nE\n",
         nullptr},
        {"not moved here: disk's order, what mine added before its successor here",
         "O C\nO P\nF Id 1\nE\nO P\nF Id 2\nE\nE\n", "O C\nO P\nF Id 1\nE\nO P\nF Id 4\nE\nO P\nF Id 2\nE\nE\n",
         "O C\nO P\nF Id 2\nE\nO P\nF Id 1\nE\nE\n", "O C\nO P\nF Id 4\nE\nO P\nF Id 2\nE\nO P\nF Id 1\nE\nE\n", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const KLT_ConfigObj base = parse(c.base), mine = parse(c.mine), disk = parse(c.disk);
        KLT_ConfigObj merged("C");
        KLT_MergeReport report;
        // Mine is passed twice: first as the values to compare and then in the form to be written.
        // The two are the same here because these rows seal nothing on this side.
        ASSERT_EQ(KLT_MergeConfigChanges(base, mine, mine, disk, rules, &merged, &report), 1);
        // The expected text is parsed and written again, so that both sides have been through the
        // same writer and differ in content alone.
        EXPECT_EQ(text(merged), text(parse(c.merged)));
        if (c.conflict) {
            // Stops this test when the count is wrong, because the next line reads the first
            // element.
            ASSERT_EQ(report.conflicts.size(), 1u);
            EXPECT_EQ(report.conflicts[0].rfind(c.conflict, 0), 0u) << report.conflicts[0];
        } else {
            EXPECT_EQ(report.conflicts, std::vector<std::string>());
        }
        std::string collisions;
        for (const auto &collision : report.collisions)
            for (const auto &[name, identity] : collision.path)
                collisions += (collisions.empty() ? "" : "/") + name + "=" + identity;
        EXPECT_EQ(collisions, c.collision ? c.collision : "");
    }
    // What is taken from mine is taken as it is written (its secrets sealed).
    const KLT_ConfigObj base = parse("O C\nF pw old\nE\n"), mine = parse("O C\nF pw new\nE\n");
    // The form to write has the same shape as mine but with its secret sealed. On disk, S:old
    // opens to base's value, so disk counts as unchanged and this program's change is taken.
    const KLT_ConfigObj write = parse("O C\nF pw S:new\nE\n"), disk = parse("O C\nF pw S:old\nE\n");
    KLT_ConfigObj merged("C");
    KLT_MergeReport report;
    ASSERT_EQ(KLT_MergeConfigChanges(base, mine, write, disk, rules, &merged, &report), 1);
    // The result has to hold S:new from the written form; the plain word new from mine would put
    // the secret on the disk in the open.
    EXPECT_EQ(text(merged), text(write));
    // A write of another shape than mine is refused.
    EXPECT_EQ(KLT_MergeConfigChanges(base, mine, parse("O C\nF other x\nE\n"), disk, rules, &merged, &report), 0);
}

} // namespace
