/*
 * Checks KLT_List, a doubly linked list whose items carry a value, an id and an optional name.
 * Small helpers build a list from single letters, turn its order into a string and walk its links,
 * so a test can state the order it expects as text such as "bcab". Ids and names need not be
 * unique: lookups, moves and deletions take the match nearest the head. A refused call returns 0
 * and leaves the order as it was, and the item counter does not move either.
 */
#include "KLT_List.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using List = KLT_List<int>;

// Names from head to tail ("-" for an unnamed item).
std::string Names(const List &list)
{
    std::string out;
    for (auto *it = list.GetHead(); it; it = it->next)
        out += it->GetName() ? it->GetName() : "-";
    return out;
}

// Walks both directions and checks head/tail/count consistency.
void ExpectConsistent(const List &list)
{
    KLT_U32 n = 0;
    const KLT_ListItem<int> *last = nullptr;
    for (auto *it = list.GetHead(); it; it = it->next, ++n) {
        // The first item must have a null prev, which is what last starts with; after the loop
        // last has to be the tail.
        EXPECT_EQ(it->prev, last);
        last = it;
    }
    EXPECT_EQ(n, list.Count());
    EXPECT_EQ(last, list.GetTail());
    EXPECT_EQ(list.GetHead() == nullptr, list.Count() == 0);
}

// Builds one item per letter, with the letter as its name and the character code as its value. The
// items get no id, so they hold KLT_NO_ID and the list's next id stays 0.
List Make(const char *names)
{
    List list;
    for (const char *p = names; *p; ++p) {
        // Lives for one turn of the loop, so the item has to keep its own copy of the text.
        char name[2] = {*p, 0};
        list.AddItemToTail(static_cast<int>(*p), name);
    }
    return list;
}

TEST(List, NewListIsEmptyAndEveryLookupMisses)
{
    List list(7);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);
    EXPECT_EQ(list.GetNextItemId(), 7u);
    // A miss must leave the caller's variable alone, which the check for 42 below proves.
    int v = 42;
    EXPECT_EQ(list.GetHeadItem(&v), 0);
    EXPECT_EQ(list.GetItem(7u, &v), 0);
    EXPECT_EQ(list.GetItem("a", &v), 0);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(list.GetItemPos(0), KLT_NO_ID);
    EXPECT_EQ(list.GetItemNameByPos(0), nullptr);
    EXPECT_EQ(list.Clear(), 1);
    EXPECT_EQ(list.IsValid(), 1);
}

TEST(List, IdRulesAndClearRestoresFirstId)
{
    List list(5);
    KLT_U32 id = 0;
    ASSERT_EQ(list.AddItemToTail(1, &id), 1);
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(list.GetNextItemId(), 6u);
    ASSERT_EQ(list.AddItemToHead(2, 5u), 1); // explicit id: next id does not move
    EXPECT_EQ(list.GetNextItemId(), 6u);
    ASSERT_EQ(list.AddItemToTail(3), 1);
    ASSERT_EQ(list.AddItemToTail(4, "named"), 1);
    EXPECT_EQ(list.GetTail()->GetId(), KLT_NO_ID);
    int v = 0;
    EXPECT_EQ(list.GetItem(5u, &v), 1);
    EXPECT_EQ(v, 2); // the one nearer the head
    EXPECT_EQ(list.GetItem(KLT_NO_ID, &v), 1);
    EXPECT_EQ(v, 3); // first item added without an id
    // The next id is still 6, since adds with an explicit id or without an id pointer use none up.
    // The four turns hand out 6, 7, 8 and 9.
    for (int i = 0; i < 4; ++i)
        list.AddItemToTail(i, &id);
    EXPECT_EQ(id, 9u);
    EXPECT_EQ(list.Clear(), 1);
    EXPECT_EQ(list.GetNextItemId(), 5u);
    list.AddItemToTail(0, &id);
    EXPECT_EQ(id, 5u);
}

TEST(List, HandedOutIdsSkipTheNoIdMarker)
{
    List list;
    // One more step would reach 0xFFFFFFFF, the value that marks an item without an id, so the
    // counter goes on to 0 instead.
    list.SetNextItemId(0xFFFFFFFEu);
    KLT_U32 a = 0, b = 0;
    list.AddItemToTail(1, &a);
    list.AddItemToTail(2, &b);
    EXPECT_EQ(a, 0xFFFFFFFEu);
    EXPECT_EQ(b, 0u);
    EXPECT_EQ(list.GetNextItemId(), 1u);
}

TEST(List, NameLookupsAreExactAndTakeTheFirstMatch)
{
    List list;
    list.AddItemToTail(1, "Alpha");
    list.AddItemToTail(2, "alpha");
    list.AddItemToTail(3, "alpha");
    list.AddItemToTail(4, "");
    list.AddItemToTail(5);
    int v = 0;
    EXPECT_EQ(list.GetItem("alpha", &v), 1);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(list.GetListItem("ALPHA"), nullptr);
    EXPECT_EQ(list.GetListItem(static_cast<const char *>(nullptr)), nullptr);
    // the empty text finds an empty name, but IsItemValid refuses it
    EXPECT_EQ(list.GetItem("", &v), 1);
    EXPECT_EQ(v, 4);
    EXPECT_EQ(list.IsItemValid(""), 0);
    EXPECT_EQ(list.IsItemValid("Alpha"), 1);
    // unnamed items: an empty text, not null
    EXPECT_STREQ(list.GetItemNameByPos(4), "");
    // None of the five items has an id, so the search for KLT_NO_ID stops at the first.
    EXPECT_STREQ(list.GetItemNameById(KLT_NO_ID), "Alpha");
    // Position 5 is past the last of five items; null tells this apart from the empty text of an
    // unnamed item.
    EXPECT_EQ(list.GetItemNameByPos(5), nullptr);
    EXPECT_EQ(list.GetItemNameById(77), nullptr);
}

TEST(List, GetItemNameNeverWritesPastTheBuffer)
{
    List list;
    list.AddItemToTail(1, "h\xC3\xA9llo", 10u); // "héllo"
    // Exactly the size needed for h, the two bytes of é and the terminator. The x filling would
    // show a missing terminator.
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(list.GetItemName(10, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "h\xC3\xA9"); // fits exactly
    char small[3];
    EXPECT_EQ(list.GetItemName(10, small, sizeof small), 1);
    EXPECT_STREQ(small, "h"); // not cut inside the two-byte character
    EXPECT_EQ(list.GetItemName(11, buf, sizeof buf), 0);
    // Unlike the value lookups, a miss here does write: it empties the buffer, so no older name is
    // left in it.
    EXPECT_STREQ(buf, "");
}

TEST(List, NeighbourIdsAndPositions)
{
    List list;
    list.AddItemToTail(0, 10u);
    list.AddItemToTail(0, 20u);
    list.AddItemToTail(0, 30u);
    // With an argument, GetNextItemId gives the id of the item that follows; without one it gives
    // the id to be handed out next. The last item and an unknown id both yield KLT_NO_ID.
    EXPECT_EQ(list.GetNextItemId(10u), 20u);
    EXPECT_EQ(list.GetPrevItemId(20u), 10u);
    EXPECT_EQ(list.GetNextItemId(30u), KLT_NO_ID);
    EXPECT_EQ(list.GetPrevItemId(10u), KLT_NO_ID);
    EXPECT_EQ(list.GetNextItemId(99u), KLT_NO_ID);
    EXPECT_EQ(list.GetItemPos(30), 2u);
    KLT_ListItem<int> *item = nullptr;
    EXPECT_EQ(list.GetListItemByPos(3, &item), 0);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(list.GetListItemByPos(1, &item), 1);
    EXPECT_EQ(item->GetId(), 20u);
}

TEST(List, AddByPositionAndBeforeAfter)
{
    List list = Make("abc");
    EXPECT_EQ(list.AddItemByPos(0, 4, "x"), 0); // beyond the count
    EXPECT_EQ(Names(list), "abc");
    // A position equal to the count appends. From abc the three adds give abcd, axbcd and saxbcd.
    EXPECT_EQ(list.AddItemByPos(0, 3, "d"), 1);
    EXPECT_EQ(list.AddItemByPos(0, 1, "x"), 1);
    EXPECT_EQ(list.AddItemByPos(0, 0, "s"), 1);
    EXPECT_EQ(Names(list), "saxbcd");
    ExpectConsistent(list);

    List empty;
    KLT_U32 id = 0;
    EXPECT_EQ(empty.AddItemByPos(9, 0, &id), 1);
    EXPECT_EQ(empty.GetHead(), empty.GetTail());
    EXPECT_EQ(empty.AddItemByPos(9, 5, &id), 0);
    EXPECT_EQ(empty.GetNextItemId(), 1u); // a refused add consumes no id

    List l2 = Make("ab");
    EXPECT_EQ(l2.AddItemBefore('h', l2.GetHead()), 1);
    EXPECT_EQ(l2.AddItemAfter('t', l2.GetTail()), 1);
    EXPECT_EQ(l2.GetHead()->GetValue(), 'h');
    EXPECT_EQ(l2.GetTail()->GetValue(), 't');
    EXPECT_EQ(l2.Count(), 4u);
    // A refused add must neither write the caller's id variable nor use up an id, so the next one
    // is still 0.
    KLT_U32 out = 1234;
    EXPECT_EQ(l2.AddItemBefore('z', nullptr, &out), 0);
    EXPECT_EQ(out, 1234u);
    EXPECT_EQ(l2.GetNextItemId(), 0u);
    ExpectConsistent(l2);

    KLT_ListItem<int> *added = nullptr;
    EXPECT_EQ(l2.AddItemToTail(1, "n", &added), 1);
    EXPECT_EQ(added, l2.GetTail());
    // The casts choose an overload: a bare nullptr would fit the id pointer as well as the item
    // pointer.
    EXPECT_EQ(l2.AddItemToTail(1, "n", static_cast<KLT_ListItem<int> **>(nullptr)), 1);
    EXPECT_EQ(l2.AddItemToTail(1, static_cast<const char *>(nullptr)), 1);
    EXPECT_EQ(l2.GetTail()->GetName(), nullptr);
}

TEST(List, Deletions)
{
    List empty;
    EXPECT_EQ(empty.DeleteHeadItem(), 0);
    EXPECT_EQ(empty.DeleteTailItem(), 0);

    List one = Make("a");
    // The item is head and tail at once, so both ends have to become null.
    EXPECT_EQ(one.DeleteListItem(one.GetHead()), 1);
    ExpectConsistent(one);
    EXPECT_EQ(one.DeleteListItem(nullptr), 0);
    EXPECT_EQ(one.RemoveListItem(nullptr), 0);

    List list = Make("abcab");
    EXPECT_EQ(list.DeleteItem("a"), 1);
    EXPECT_EQ(Names(list), "bcab");
    EXPECT_EQ(list.DeleteItem("B"), 0);
    EXPECT_EQ(list.DeleteItem(static_cast<const char *>(nullptr)), 0);
    // The positions in bcab run from 0 to 3.
    EXPECT_EQ(list.DeleteItemByPos(4), 0);
    EXPECT_EQ(list.DeleteItemByPos(0), 1);
    EXPECT_EQ(Names(list), "cab");
    EXPECT_EQ(list.DeleteTailItem(), 1);
    EXPECT_EQ(Names(list), "ca");
    ExpectConsistent(list);

    List ids;
    ids.AddItemToTail(1, 7u);
    ids.AddItemToTail(2, 7u);
    ids.AddItemToTail(3);
    int v = -1;
    // The output is written only when an item is found; it then receives the value of the deleted
    // item.
    EXPECT_EQ(ids.DeleteItem(99u, &v), 0);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(ids.DeleteItem(7u, &v), 1);
    EXPECT_EQ(v, 1);
    // Takes the first item without an id, value 3, and leaves the second of the two with id 7.
    EXPECT_EQ(ids.DeleteItem(KLT_NO_ID), 1);
    EXPECT_EQ(ids.Count(), 1u);
    EXPECT_EQ(ids.GetHead()->GetValue(), 2);
}

TEST(List, RemoveAndInsert)
{
    List list = Make("abc");
    auto *b = list.GetListItem("b");
    // Unlinks the item without freeing it, so b stays valid and belongs to the caller until it is
    // inserted again. DeleteListItem would end its life.
    EXPECT_EQ(list.RemoveListItem(b), 1);
    EXPECT_EQ(Names(list), "ac");
    EXPECT_EQ(list.InsertItemAfter(b, list.GetTail()), 1);
    EXPECT_EQ(Names(list), "acb");
    EXPECT_EQ(list.InsertItemBefore(nullptr, list.GetHead()), 0);
    // Lives on the stack, so the list must not take it over: a refused insert leaves ownership
    // with the caller.
    KLT_ListItem<int> loose(0, "y");
    EXPECT_EQ(list.InsertItemAfter(&loose, nullptr), 0);
    ExpectConsistent(list);
    // Comes from the heap because a successful insert hands the item to the list, which frees it
    // along with its others.
    auto *x = new KLT_ListItem<int>(0, "x");
    EXPECT_EQ(list.InsertItemBefore(x, list.GetHead()), 1);
    EXPECT_EQ(Names(list), "xacb");
    ExpectConsistent(list);
}

// One row of the move table: the starting letters, the operation, the name to move, the expected
// result and the letters afterwards. An item already at the end it is moved towards still gives 1;
// an unknown or null name gives 0.
struct MoveCase
{
    const char *start;
    const char *op;
    const char *name;
    int result;
    const char *expect;
};

TEST(List, MovesOnEveryEnd)
{
    const MoveCase cases[] = {
        {"abcd", "tail", "b", 1, "acdb"}, {"abcd", "tail", "c", 1, "abdc"}, {"abcd", "tail", "d", 1, "abcd"},
        {"abcd", "head", "c", 1, "cabd"}, {"abcd", "head", "a", 1, "abcd"}, {"abc", "up", "c", 1, "acb"},
        {"abc", "up", "a", 1, "abc"},     {"abc", "down", "a", 1, "bac"},   {"abc", "down", "c", 1, "abc"},
        {"abc", "down", "z", 0, "abc"},   {"abc", "up", "z", 0, "abc"},     {"abcb", "head", "b", 1, "bacb"},
        {"ab", "head", nullptr, 0, "ab"},
    };
    for (const MoveCase &c : cases) {
        List list = Make(c.start);
        std::string op = c.op;
        // Whatever is not tail, head or up counts as down, so a new operation word in the table
        // needs its own branch here.
        int r = op == "tail"   ? list.MoveItemToTail(c.name)
                : op == "head" ? list.MoveItemToHead(c.name)
                : op == "up"   ? list.MoveItemUp(c.name)
                               : list.MoveItemDown(c.name);
        EXPECT_EQ(r, c.result) << c.start << " " << op << " " << (c.name ? c.name : "null");
        EXPECT_EQ(Names(list), c.expect) << c.start << " " << op;
        ExpectConsistent(list);
    }
    List list = Make("abc");
    EXPECT_EQ(list.MoveItemUp(static_cast<KLT_ListItem<int> *>(nullptr)), 0);
    // Items from Make have no id, so c needs one before the move by id can find it.
    list.SetItemId("c", 3);
    EXPECT_EQ(list.MoveItemToHead(3u), 1);
    EXPECT_EQ(Names(list), "cab");
}

TEST(List, Renaming)
{
    List list = Make("aab");
    EXPECT_EQ(list.ChangeItemName("a", "b"), 1); // only the first, duplicates allowed
    EXPECT_EQ(Names(list), "bab");
    // Renaming refuses an empty text, although an add accepts one.
    EXPECT_EQ(list.RenameItem("a", ""), 0);
    EXPECT_EQ(list.RenameItem(nullptr, "x"), 0);
    EXPECT_EQ(list.RenameItem("q", "x"), 0);
    // Finds the one a left in bab, the middle item.
    list.SetItemId("a", 4);
    EXPECT_EQ(list.SetItemName(4, ""), 0);
    EXPECT_EQ(list.SetItemName(4, nullptr), 0);
    EXPECT_STREQ(list.GetItemNameById(4), "a");
    EXPECT_EQ(list.SetItemName(4, "longer name"), 1);
    EXPECT_STREQ(list.GetItemNameById(4), "longer name");
    // renaming an item with its own current name text is safe
    auto *it = list.GetListItem(4u);
    // The argument points into the item's own storage, so the new text has to be copied before the
    // old one is released.
    EXPECT_EQ(it->SetName(it->GetName()), 1);
    EXPECT_STREQ(it->GetName(), "longer name");
    EXPECT_EQ(list.SetItemId("zz", 1), 0);
}

TEST(List, SortByNameGivesOneOrderForAnyStart)
{
    // Includes pairs that differ only in case, an empty name and one outside ASCII. With these a
    // sort that left ties open would give an order that depends on the start.
    std::vector<std::string> names = {"beta", "Alpha", "alpha", "gamma", "b", "", "Zed", "zed", "\xC3\xA9t\xC3\xA9"};
    std::vector<std::string> first;
    // A fixed seed lets a failing round be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::shuffle(names.begin(), names.end(), rng);
        List list(3);
        // The id is the index into names, so the loop below can look up the text each item started
        // with. Explicit ids also leave the next id at 3.
        for (size_t i = 0; i < names.size(); ++i)
            list.AddItemToTail(static_cast<int>(i), names[i].c_str(), static_cast<KLT_U32>(i));
        list.AddItemToTail(-1); // unnamed goes last
        ASSERT_EQ(list.SortItemsByName(), 1);
        ExpectConsistent(list);
        std::vector<std::string> order;
        for (auto *it = list.GetHead(); it; it = it->next) {
            if (it->GetName()) {
                order.push_back(it->GetName());
                EXPECT_EQ(names[it->GetId()], it->GetName()); // ids and values travel with items
                EXPECT_EQ(static_cast<KLT_U32>(it->GetValue()), it->GetId());
            }
        }
        EXPECT_EQ(list.GetTail()->GetName(), nullptr);
        EXPECT_EQ(list.GetNextItemId(), 3u);
        // The first round sets the order that every later shuffle must reproduce.
        if (first.empty())
            first = order;
        EXPECT_EQ(order, first);
    }
    // Case is ignored at first, and between names that are then equal the capital goes ahead, as
    // with Zed and zed. The bytes of é come after the ASCII letters.
    std::vector<std::string> expect = {"", "Alpha", "alpha", "b", "beta", "gamma", "Zed", "zed", "\xC3\xA9t\xC3\xA9"};
    EXPECT_EQ(first, expect);
}

// Counts comparator calls. The test resets it, then expects 0 after sorting an empty list.
int calls = 0;
// Comparator in the manner of qsort: each argument points to a tagKLT_SORT_PAIR whose item is the
// list item. A positive result puts b ahead of a; with c as a and d as b it is 100 - 99 = 1, so d
// comes first. The values here are small character codes, so the subtraction cannot overflow.
int ByValueDesc(const void *a, const void *b)
{
    ++calls;
    auto *x = static_cast<KLT_ListItem<int> *>(static_cast<const tagKLT_SORT_PAIR *>(a)->item);
    auto *y = static_cast<KLT_ListItem<int> *>(static_cast<const tagKLT_SORT_PAIR *>(b)->item);
    return y->GetValue() - x->GetValue();
}

TEST(List, SortWithComparator)
{
    List empty;
    calls = 0;
    EXPECT_EQ(empty.SortItems(ByValueDesc), 1);
    EXPECT_EQ(calls, 0);
    List list = Make("cadb");
    EXPECT_EQ(list.SortItems(ByValueDesc), 1);
    EXPECT_EQ(Names(list), "dcba");
    // No item has an id, so the search stops at the new head.
    EXPECT_EQ(list.GetItemPos(KLT_NO_ID), 0u);
}

TEST(List, CopiesOwnTheirItems)
{
    auto *source = new List(2);
    KLT_U32 id;
    source->AddItemToTail(1, "a", &id);
    source->AddItemToTail(2);
    List copy(*source);
    delete source; // the copy must not share the deleted items
    EXPECT_EQ(Names(copy), "a-");
    EXPECT_EQ(copy.GetNextItemId(), 3u);
    EXPECT_EQ(copy.GetHead()->GetId(), 2u);
    List assigned;
    assigned = copy;
    assigned.Clear();
    EXPECT_EQ(copy.Count(), 2u);
    // Clear goes back to the first id, and 2 shows that assignment took over the start value given
    // to source, not just its counter; a default list starts at 0.
    EXPECT_EQ(assigned.GetNextItemId(), 2u);
}

} // namespace
