// Intrusive doubly linked list of named, numbered items.
//
// The list owns its items and their names, never the values. Lookups walk from the head and
// take the first match; names compare byte for byte. Copying a list copies its items (new items
// with the same ids, names and values); a derived list that owns its values must define or
// delete its own copy operations.
#pragma once

#include "KLT_Object.h"
#include "KLT_Types.h"
#include "KLT_Text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

// Keeps values in chained heap items that can be reached by id, by name or by position. The public
// adding methods build an item first and then pass it to a small set of link helpers, while
// removing and moving go through Unlink; these helpers keep the head, the tail and the count in
// step. Ids come either from the caller or from a counter in the list, and nothing checks that ids
// or names are unique. The code takes no lock, so threads that share a list must do their own
// locking.
template <class T> class KLT_List;

// A node of the list: one value with an optional heap copy of a name and an id. The destructor
// frees the name but does nothing to what a pointer value points to.
template <class T> class KLT_ListItem : public KLT_Object
{
public:
    explicit KLT_ListItem(T value) : m_value(value) {}
    KLT_ListItem(T value, KLT_U32 id) : m_id(id), m_value(value) {}
    KLT_ListItem(T value, const char *name) { InitNamed(value, name); }
    KLT_ListItem(T value, const char *name, KLT_U32 id) : m_id(id) { InitNamed(value, name); }
    ~KLT_ListItem() override { std::free(m_name); }

    KLT_ListItem(const KLT_ListItem &) = delete;
    KLT_ListItem &operator=(const KLT_ListItem &) = delete;

    // Replaces the name with a copy of a non-empty text. The copy is made before the old name
    // is freed, so the item's own name may be passed; a failed copy keeps the old name.
    int SetName(const char *name)
    {
        // An empty text is refused like null, so a name can be replaced through here but not taken
        // away.
        if (!name || !*name)
            return 0;
        char *copy = KLT_StrDupHeap(name);
        if (!copy)
            return 0;
        std::free(m_name);
        m_name = copy;
        return 1;
    }

    // The links are public so that callers can walk the list. Changing them directly would bypass
    // the head, tail and count that the list keeps.
    KLT_ListItem *next = nullptr;
    KLT_ListItem *prev = nullptr;

    KLT_U32 GetId() const { return m_id; }
    // Changes the number alone: the list's counter does not learn of it, so a later automatic id
    // may be the same.
    void SetId(KLT_U32 id) { m_id = id; }
    T &GetValue() { return m_value; }
    const T &GetValue() const { return m_value; }
    void SetValue(T value) { m_value = value; }
    // Null when the item has no name.
    const char *GetName() const { return m_name; }

private:
    // A null name is accepted and gives a valid item without a name. When the copy of a name
    // fails, the value stays value-initialized and the valid flag stays 0.
    void InitNamed(T value, const char *name)
    {
        if (name) {
            m_name = KLT_StrDupHeap(name);
            if (!m_name)
                return;
        }
        m_value = value;
        // NewNamed tests this flag to detect a failed name copy. The constructors that take no
        // name leave it at 0, so it says nothing about their items.
        m_nValid = 1;
    }

    friend class KLT_List<T>;

    // Items added without an id keep this marker, so several items in one list may carry it.
    KLT_U32 m_id = KLT_NO_ID;
    T m_value{};
    char *m_name = nullptr;
};

// One entry of the array that SortItems hands to comparators.
struct tagKLT_SORT_PAIR
{
    // Untyped because this struct is shared by lists of every value type; SortItems casts it back
    // to its own item type.
    void *item;
    const char *name; // null for an item without a name
};

using KLT_SortCompare = int (*)(const void *, const void *);

// Orders sort pairs by name: ASCII case-free, ties broken byte by byte, unnamed items last.
int klt_compare_items(const void *a, const void *b);

// Invariant: m_head and m_tail are both null or both set, and m_count equals the number of items
// reachable from m_head. Item pointers handed out stay owned by the list and are good until that
// item is deleted.
template <class T> class KLT_List : public KLT_Object
{
public:
    using Item = KLT_ListItem<T>;

    // first_id is used twice: as the next automatic id and as the value the counter returns to
    // whenever the list is emptied.
    explicit KLT_List(KLT_U32 first_id = 0) : m_nextId(first_id), m_firstId(first_id) { m_nValid = 1; }
    ~KLT_List() override { DeleteAll(); }

    KLT_List(const KLT_List &other) : KLT_Object(other), m_nextId(other.m_nextId), m_firstId(other.m_firstId)
    {
        CopyItemsFrom(other);
    }
    KLT_List &operator=(const KLT_List &other)
    {
        // Without this test, assigning a list to itself would delete the items before they could
        // be copied.
        if (this != &other) {
            DeleteAll();
            KLT_Object::operator=(other);
            m_firstId = other.m_firstId;
            CopyItemsFrom(other);
            // Set explicitly because DeleteAll has reset the counter and CopyItemsFrom does not
            // advance it. The target then goes on numbering where the source would.
            m_nextId = other.m_nextId;
        }
        return *this;
    }

    // Also restarts the numbering: a list made with first id 0 that has handed out 0, 1 and 2
    // hands out 0 again after this call.
    int Clear()
    {
        DeleteAll();
        return 1;
    }
    // Exchanges the items (and the ids they are numbered by) with another list, copying none.
    void SwapItems(KLT_List &other) noexcept
    {
        // Swapping the ends is enough, since items hold no pointer back to their list. Item
        // pointers held by callers stay good but now belong to the other list.
        std::swap(m_head, other.m_head);
        std::swap(m_tail, other.m_tail);
        std::swap(m_nextId, other.m_nextId);
        std::swap(m_firstId, other.m_firstId);
        std::swap(m_count, other.m_count);
    }

    // ---- read-only ----------------------------------------------------------------------
    KLT_U32 Count() const { return m_count; }
    Item *GetHead() const { return m_head; }
    Item *GetTail() const { return m_tail; }
    KLT_U32 GetNextItemId() const { return m_nextId; }
    // The new value is not compared with ids already in the list; a caller that lowers it may get
    // duplicates.
    void SetNextItemId(KLT_U32 id) { m_nextId = id; }
    KLT_U32 GetFirstItemId() const { return m_firstId; }

    // On an empty list the result is 0 and *value is left as it was; the other getters that fill
    // *value do the same on a miss.
    int GetHeadItem(T *value) const
    {
        if (!m_head)
            return 0;
        *value = m_head->m_value;
        return 1;
    }
    int GetTailItem(T *value) const
    {
        if (!m_tail)
            return 0;
        *value = m_tail->m_value;
        return 1;
    }

    // Passing KLT_NO_ID finds the first item that was never numbered, not nothing. With duplicate
    // ids the later items cannot be reached this way.
    Item *GetListItem(KLT_U32 id) const
    {
        for (Item *it = m_head; it; it = it->next)
            if (it->m_id == id)
                return it;
        return nullptr;
    }
    int GetItem(KLT_U32 id, T *value) const
    {
        Item *it = GetListItem(id);
        if (!it)
            return 0;
        *value = it->m_value;
        return 1;
    }
    // Null means that no item has the id, while an empty text means that the item exists without a
    // name. The pointer is the item's own storage and dies when the item is renamed or deleted.
    const char *GetItemNameById(KLT_U32 id) const
    {
        Item *it = GetListItem(id);
        if (!it)
            return nullptr;
        return it->m_name ? it->m_name : "";
    }
    // Copies the name into the buffer, cut on a UTF-8 boundary when it does not fit; the
    // buffer always holds a terminated text (empty on a miss).
    int GetItemName(KLT_U32 id, char *buffer, KLT_U32 size) const
    {
        if (!buffer || size == 0)
            return 0;
        buffer[0] = 0;
        Item *it = GetListItem(id);
        if (!it)
            return 0;
        // An unnamed item still counts as found: the result is 1 and the buffer stays empty.
        if (it->m_name)
            KLT_StrCopy(buffer, it->m_name, size);
        return 1;
    }
    KLT_U32 GetItemPos(KLT_U32 id) const
    {
        KLT_U32 pos = 0;
        for (Item *it = m_head; it; it = it->next, ++pos)
            if (it->m_id == id)
                return pos;
        return KLT_NO_ID;
    }
    // Despite sharing its name with the getter of the counter, this overload returns the id of the
    // following item. KLT_NO_ID can mean an unknown id, no following item, or a following item
    // that has no number.
    KLT_U32 GetNextItemId(KLT_U32 id) const
    {
        Item *it = GetListItem(id);
        return it && it->next ? it->next->m_id : KLT_NO_ID;
    }
    KLT_U32 GetPrevItemId(KLT_U32 id) const
    {
        Item *it = GetListItem(id);
        return it && it->prev ? it->prev->m_id : KLT_NO_ID;
    }
    Item *GetListItem(const char *name) const
    {
        if (!name)
            return nullptr;
        for (Item *it = m_head; it; it = it->next)
            if (NameEquals(it, name))
                return it;
        return nullptr;
    }
    int GetItem(const char *name, T *value) const
    {
        Item *it = GetListItem(name);
        if (!it)
            return 0;
        *value = it->m_value;
        return 1;
    }
    // Tests for presence by name; it does not look at the item's own valid flag. An empty name is
    // answered with 0 without a search.
    int IsItemValid(const char *name) const
    {
        if (!name || !*name)
            return 0;
        return GetListItem(name) ? 1 : 0;
    }
    // Positions count from 0 and each call walks from the head, so visiting a whole list by
    // position costs quadratic time; following next from GetHead does not.
    Item *GetListItemByPos(KLT_U32 pos) const
    {
        if (pos >= m_count)
            return nullptr;
        Item *it = m_head;
        for (KLT_U32 i = 0; it && i < pos; ++i)
            it = it->next;
        return it;
    }
    int GetListItemByPos(KLT_U32 pos, Item **item) const
    {
        Item *it = GetListItemByPos(pos);
        if (!it)
            return 0;
        *item = it;
        return 1;
    }
    int GetItemByPos(KLT_U32 pos, T *value) const
    {
        Item *it = GetListItemByPos(pos);
        if (!it)
            return 0;
        *value = it->m_value;
        return 1;
    }
    const char *GetItemNameByPos(KLT_U32 pos) const
    {
        Item *it = GetListItemByPos(pos);
        if (!it)
            return nullptr;
        return it->m_name ? it->m_name : "";
    }

    // ---- adding ---------------------------------------------------------------------------
    int AddItemToHead(T value) { return LinkNew(new (std::nothrow) Item(value), Head); }
    int AddItemToHead(T value, const char *name) { return LinkNew(NewNamed(value, name, KLT_NO_ID), Head); }
    int AddItemToHead(T value, KLT_U32 id) { return LinkNew(new (std::nothrow) Item(value, id), Head); }
    // With a pointer to an id the list chooses the number and writes it there, whereas the
    // overload taking a plain id stores the caller's number. The pointer must not be null, because
    // LinkNumbered writes through it.
    int AddItemToHead(T value, KLT_U32 *id) { return LinkNumbered(new (std::nothrow) Item(value), Head, nullptr, id); }

    int AddItemToTail(T value) { return LinkNew(new (std::nothrow) Item(value), Tail); }
    int AddItemToTail(T value, const char *name) { return LinkNew(NewNamed(value, name, KLT_NO_ID), Tail); }
    int AddItemToTail(T value, KLT_U32 id) { return LinkNew(new (std::nothrow) Item(value, id), Tail); }
    int AddItemToTail(T value, KLT_U32 *id) { return LinkNumbered(new (std::nothrow) Item(value), Tail, nullptr, id); }
    int AddItemToTail(T value, const char *name, KLT_U32 id) { return LinkNew(NewNamed(value, name, id), Tail); }
    int AddItemToTail(T value, const char *name, KLT_U32 *id)
    {
        return LinkNumbered(NewNamed(value, name, KLT_NO_ID), Tail, nullptr, id);
    }
    // Hands back the new item itself, which spares the caller a search. The list still owns it,
    // and *item is not written on failure.
    int AddItemToTail(T value, const char *name, Item **item)
    {
        Item *it = NewNamed(value, name, KLT_NO_ID);
        if (!LinkNew(it, Tail))
            return 0;
        if (item)
            *item = it;
        return 1;
    }

    // The item is made inside a callback so that LinkAtPos can reject a bad position before
    // anything is allocated.
    int AddItemByPos(T value, KLT_U32 pos) { return LinkAtPos(pos, [&] { return new (std::nothrow) Item(value); }, nullptr); }
    int AddItemByPos(T value, KLT_U32 pos, const char *name)
    {
        return LinkAtPos(pos, [&] { return NewNamed(value, name, KLT_NO_ID); }, nullptr);
    }
    int AddItemByPos(T value, KLT_U32 pos, KLT_U32 id)
    {
        return LinkAtPos(pos, [&] { return new (std::nothrow) Item(value, id); }, nullptr);
    }
    int AddItemByPos(T value, KLT_U32 pos, KLT_U32 *id)
    {
        return LinkAtPos(pos, [&] { return new (std::nothrow) Item(value); }, id);
    }

    // The reference must be an item of this list, because linking next to it updates this list's
    // ends and count. The new item gets no number.
    int AddItemBefore(T value, Item *ref)
    {
        if (!ref)
            return 0;
        Item *it = new (std::nothrow) Item(value);
        if (!it)
            return 0;
        LinkBefore(it, ref);
        return 1;
    }
    int AddItemBefore(T value, Item *ref, KLT_U32 *id)
    {
        if (!ref)
            return 0;
        return LinkNumbered(new (std::nothrow) Item(value), Before, ref, id);
    }
    int AddItemAfter(T value, Item *ref)
    {
        if (!ref)
            return 0;
        Item *it = new (std::nothrow) Item(value);
        if (!it)
            return 0;
        LinkAfter(it, ref);
        return 1;
    }
    int AddItemAfter(T value, Item *ref, KLT_U32 *id)
    {
        if (!ref)
            return 0;
        return LinkNumbered(new (std::nothrow) Item(value), After, ref, id);
    }

    // ---- removing -------------------------------------------------------------------------
    int DeleteHeadItem() { return DeleteListItem(m_head); }
    int DeleteTailItem() { return DeleteListItem(m_tail); }
    int DeleteItem(KLT_U32 id) { return DeleteListItem(GetListItem(id)); }
    int DeleteItem(KLT_U32 id, T *value)
    {
        Item *it = GetListItem(id);
        if (!it)
            return 0;
        *value = it->m_value;
        return DeleteListItem(it);
    }
    int DeleteItem(const char *name) { return DeleteListItem(GetListItem(name)); }
    int DeleteItemByPos(KLT_U32 pos) { return DeleteListItem(GetListItemByPos(pos)); }
    // The item must be in this list: Unlink compares it with this list's ends and lowers this
    // list's count. It has to be unlinked before Destroy, since unlinking reads its pointers.
    int DeleteListItem(Item *item)
    {
        if (!item)
            return 0;
        Unlink(item);
        item->Destroy();
        return 1;
    }
    // Unlinks without deleting: the caller owns the item until it is linked again.
    int RemoveListItem(Item *item)
    {
        if (!item)
            return 0;
        Unlink(item);
        // Unlink leaves the item's own pointers as they were; clearing them keeps the detached
        // item from leading back into the list.
        item->next = item->prev = nullptr;
        return 1;
    }
    // Takes over an item that is in no list, such as one from RemoveListItem. An item that is
    // still linked would be counted twice and its old neighbours would go on pointing to it.
    int InsertItemBefore(Item *item, Item *ref)
    {
        if (!item || !ref)
            return 0;
        LinkBefore(item, ref);
        return 1;
    }
    int InsertItemAfter(Item *item, Item *ref)
    {
        if (!item || !ref)
            return 0;
        LinkAfter(item, ref);
        return 1;
    }

    // ---- moving ---------------------------------------------------------------------------
    int MoveItemToHead(KLT_U32 id) { return MoveToHead(GetListItem(id)); }
    int MoveItemToHead(const char *name) { return MoveToHead(GetListItem(name)); }
    int MoveItemToTail(KLT_U32 id) { return MoveToTail(GetListItem(id)); }
    int MoveItemToTail(const char *name) { return MoveToTail(GetListItem(name)); }
    // The neighbour is read before unlinking and then serves as the reference. In A, B, C, moving
    // C up unlinks it and links it before B, giving A, C, B. An item already at the head counts as
    // success.
    int MoveItemUp(Item *item)
    {
        if (!item)
            return 0;
        Item *p = item->prev;
        if (!p)
            return 1;
        Unlink(item);
        LinkBefore(item, p);
        return 1;
    }
    int MoveItemUp(KLT_U32 id) { return MoveItemUp(GetListItem(id)); }
    int MoveItemUp(const char *name) { return MoveItemUp(GetListItem(name)); }
    int MoveItemDown(KLT_U32 id) { return MoveDown(GetListItem(id)); }
    int MoveItemDown(const char *name) { return MoveDown(GetListItem(name)); }

    // ---- renaming -------------------------------------------------------------------------
    int SetItemName(KLT_U32 id, const char *name)
    {
        Item *it = GetListItem(id);
        return it ? it->SetName(name) : 0;
    }
    int ChangeItemName(const char *old_name, const char *new_name)
    {
        if (!old_name || !new_name)
            return 0;
        Item *it = GetListItem(old_name);
        return it ? it->SetName(new_name) : 0;
    }
    int RenameItem(const char *old_name, const char *new_name) { return ChangeItemName(old_name, new_name); }
    // Neither duplicates nor the counter are checked. If another item nearer the head has the same
    // id, lookups by id find that one instead.
    int SetItemId(const char *name, KLT_U32 id)
    {
        Item *it = GetListItem(name);
        if (!it)
            return 0;
        it->m_id = id;
        return 1;
    }

    // ---- sorting --------------------------------------------------------------------------
    // Sorts by the comparator (which receives two tagKLT_SORT_PAIR pointers) and relinks the
    // items in that order. Equal items keep their relative order.
    int SortItems(KLT_SortCompare compare)
    {
        if (!m_head)
            return 1;
        // Sorting works on an array of pairs, so items are relinked rather than copied and item
        // pointers remain good. If this allocation fails, the list keeps its old order.
        auto *pairs = static_cast<tagKLT_SORT_PAIR *>(std::malloc(sizeof(tagKLT_SORT_PAIR) * m_count));
        if (!pairs)
            return 0;
        KLT_U32 n = 0;
        // The second condition keeps the writes inside an array that was sized from m_count.
        for (Item *it = m_head; it && n < m_count; it = it->next, ++n)
            pairs[n] = tagKLT_SORT_PAIR{it, it->m_name};
        // The comparator follows the qsort convention, while stable_sort wants a plain "comes
        // before" answer. Only a negative result gives true, so 0 leaves two items in their
        // present order.
        std::stable_sort(pairs, pairs + n, [compare](const tagKLT_SORT_PAIR &a, const tagKLT_SORT_PAIR &b) {
            return compare(&a, &b) < 0;
        });
        // The chain is rebuilt from nothing in array order. m_count is left alone because the same
        // items go back in.
        m_head = m_tail = nullptr;
        for (KLT_U32 i = 0; i < n; ++i) {
            Item *it = static_cast<Item *>(pairs[i].item);
            it->prev = it->next = nullptr;
            if (m_tail) {
                it->prev = m_tail;
                m_tail->next = it;
            } else {
                m_head = it;
            }
            m_tail = it;
        }
        std::free(pairs);
        return 1;
    }
    int SortItemsByName() { return SortItems(klt_compare_items); }

protected:
    // Head and Tail need no reference item; Before and After do.
    enum Where { Head, Tail, Before, After };

    static bool NameEquals(const Item *it, const char *name)
    {
        // Comparing the first byte skips the strcmp call for most non-matching names. Unnamed
        // items never match, and the name passed in must not be null.
        return it->m_name && it->m_name[0] == name[0] && std::strcmp(it->m_name, name) == 0;
    }

    // A named item whose name could not be copied is refused.
    static Item *NewNamed(T value, const char *name, KLT_U32 id)
    {
        Item *it = new (std::nothrow) Item(value, name, id);
        if (it && !it->IsValid()) {
            delete it;
            return nullptr;
        }
        return it;
    }

    // Hands out the next id, passing over the "no id" marker.
    KLT_U32 TakeNextId()
    {
        if (m_nextId == KLT_NO_ID)
            m_nextId = 0;
        // The counter moves on after each use. Starting from 5 it gives 5, 6 and so on; when it
        // stands at the marker it gives 0 and is left at 1.
        return m_nextId++;
    }

    void Link(Item *it, Where where, Item *ref)
    {
        switch (where) {
        case Head:
            // An empty list has no item to link next to, so the first one goes through LinkFirst,
            // here and for the tail.
            if (m_head)
                LinkBefore(it, m_head);
            else
                LinkFirst(it);
            break;
        case Tail:
            if (m_tail)
                LinkAfter(it, m_tail);
            else
                LinkFirst(it);
            break;
        case Before:
            LinkBefore(it, ref);
            break;
        case After:
            LinkAfter(it, ref);
            break;
        }
    }

    // Accepts the result of a failed allocation, so callers can pass a new item straight in. It
    // passes no reference item, so it suits Head and Tail only.
    int LinkNew(Item *it, Where where)
    {
        if (!it)
            return 0;
        Link(it, where, nullptr);
        return 1;
    }

    int LinkNumbered(Item *it, Where where, Item *ref, KLT_U32 *id)
    {
        if (!it)
            return 0;
        // Taken after the null check, so a failed allocation uses up no number.
        it->m_id = TakeNextId();
        Link(it, where, ref);
        *id = it->m_id;
        return 1;
    }

    // Position 0 is the head and a position equal to the count is the tail; in between, the new
    // item goes before the one now there. With 3 items, 1 puts it before the second, 3 appends it
    // and 4 fails. A null id pointer leaves the item with the id it was built with.
    template <class Make> int LinkAtPos(KLT_U32 pos, Make make, KLT_U32 *id)
    {
        Item *ref = nullptr;
        Where where = Head;
        if (pos == 0) {
            where = Head;
        } else if (pos == m_count) {
            where = Tail;
        } else {
            ref = GetListItemByPos(pos);
            if (!ref)
                return 0;
            where = Before;
        }
        Item *it = make();
        if (!it)
            return 0;
        if (id)
            return LinkNumbered(it, where, ref, id);
        Link(it, where, ref);
        return 1;
    }

    // For an empty list only: it overwrites both ends, so items already linked would be lost.
    void LinkFirst(Item *it)
    {
        it->prev = it->next = nullptr;
        m_head = m_tail = it;
        ++m_count;
    }
    void LinkBefore(Item *it, Item *ref)
    {
        // The old neighbour must be read before ref->prev is overwritten. When there is none, ref
        // was the head and the new item takes its place.
        Item *p = ref->prev;
        ref->prev = it;
        it->next = ref;
        it->prev = p;
        if (p)
            p->next = it;
        else
            m_head = it;
        ++m_count;
    }
    void LinkAfter(Item *it, Item *ref)
    {
        Item *n = ref->next;
        ref->next = it;
        it->prev = ref;
        it->next = n;
        if (n)
            n->prev = it;
        else
            m_tail = it;
        ++m_count;
    }
    // Taking out the sole item goes through the first branch and clears both ends. The last branch
    // may use both neighbours without a test, because an item that is neither head nor tail has
    // them.
    void Unlink(Item *it)
    {
        if (it == m_head) {
            m_head = it->next;
            if (m_head)
                m_head->prev = nullptr;
            else
                m_tail = nullptr;
        } else if (it == m_tail) {
            m_tail = it->prev;
            if (m_tail)
                m_tail->next = nullptr;
            else
                m_head = nullptr;
        } else {
            it->prev->next = it->next;
            it->next->prev = it->prev;
        }
        --m_count;
    }
    int MoveToHead(Item *it)
    {
        if (!it)
            return 0;
        if (it == m_head)
            return 1;
        Unlink(it);
        // m_head cannot be null here: the item was not the head, so at least one other item
        // remains after unlinking. MoveToTail relies on the same for m_tail.
        LinkBefore(it, m_head);
        return 1;
    }
    int MoveToTail(Item *it)
    {
        if (!it)
            return 0;
        if (it == m_tail)
            return 1;
        Unlink(it);
        LinkAfter(it, m_tail);
        return 1;
    }
    int MoveDown(Item *it)
    {
        if (!it)
            return 0;
        // Read before Unlink, then used as the reference: in A, B, C, moving A down links it after
        // B, giving B, A, C.
        Item *n = it->next;
        if (!n)
            return 1;
        Unlink(it);
        LinkAfter(it, n);
        return 1;
    }

    void DeleteAll()
    {
        while (m_head) {
            Item *it = m_head;
            // The head steps forward before the item is destroyed, as its next pointer cannot be
            // read afterwards.
            m_head = it->next;
            it->Destroy();
        }
        m_tail = nullptr;
        m_count = 0;
        m_nextId = m_firstId;
    }

    // Appends to whatever the list holds, so the callers start from an empty one. Ids are carried
    // over instead of drawn from the counter. An item that cannot be allocated ends the copying,
    // leaving the items copied before it.
    void CopyItemsFrom(const KLT_List &other)
    {
        for (Item *src = other.m_head; src; src = src->next) {
            Item *it = src->m_name ? NewNamed(src->m_value, src->m_name, src->m_id)
                                   : new (std::nothrow) Item(src->m_value, src->m_id);
            if (!it)
                break;
            Link(it, Tail, nullptr);
        }
    }

    Item *m_head = nullptr;
    Item *m_tail = nullptr;
    KLT_U32 m_nextId;
    KLT_U32 m_firstId;
    KLT_U32 m_count = 0;
};
