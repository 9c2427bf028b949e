/*
 * Holds configuration as a tree: a field is a name with a text value, and an object is a field
 * with a doubly linked list of child fields. Texts are heap buffers owned by their field, and a
 * node added to a list is deleted by it on Clear unless it is unlinked first. Adding through an
 * object sets the child's parent and appends it; lookups by name scan from the head and return the
 * first match. Numbers are stored as text and parsed again when read. Success is reported as 1 and
 * failure as 0 or null.
 */
#include "KLT_ConfigObj.h"

#include "KLT_Report.h"
#include "KLT_Text.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

const char kSource[] = "platform/libkbase/KLT_ConfigObj";

// Heap copy of a text with its buffer size (length + 2); false when it cannot be made.
bool CopyText(const char *text, char **copy, KLT_U32 *size)
{
    // Null is a valid text with size 0, distinct from an empty string, whose size is 2.
    if (!text) {
        *copy = nullptr;
        *size = 0;
        return true;
    }
    size_t len = std::strlen(text);
    // Leaves room for the two added bytes, so the size still fits in KLT_U32.
    if (len > std::numeric_limits<KLT_U32>::max() - 2)
        return false;
    char *buffer = static_cast<char *>(std::malloc(len + 2));
    if (!buffer)
        return false;
    std::memcpy(buffer, text, len + 1);
    // A second zero follows the terminator: "ab" takes 4 bytes, and the stored size is 4.
    buffer[len + 1] = 0;
    *copy = buffer;
    *size = static_cast<KLT_U32>(len + 2);
    return true;
}

// b must not be null, while a may be and then matches nothing. Comparing the first characters
// spares most calls to strcmp.
bool SameName(const char *a, const char *b)
{
    return a && a[0] == b[0] && std::strcmp(a, b) == 0;
}

// The whole text has to be a number in range: "12x", " 12" and "+12" fail, and so does "-1" for an
// unsigned type. from_chars does not depend on the locale, and value is written only on success.
template <class T> bool ParseNumber(const char *text, T *value)
{
    if (!text || !*text)
        return false;
    const char *end = text + std::strlen(text);
    T parsed{};
    auto result = std::from_chars(text, end, parsed);
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    *value = parsed;
    return true;
}

template <class T> int AddNumber(KLT_ConfigObj *obj, const char *name, T value, int check)
{
    char text[64];
    // to_chars adds no terminator, so one byte is held back for it. For a double it writes the
    // shortest text that reads back as the same value.
    auto result = std::to_chars(text, text + sizeof(text) - 1, value);
    *result.ptr = 0;
    return obj->AddField(name, static_cast<const char *>(text), check);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// KLT_Field

KLT_Field::KLT_Field()
{
    // A field without name and value counts as valid; both can be set later.
    m_nValid = 1;
}

KLT_Field::KLT_Field(const char *name, const char *value)
{
    // Marked valid only after both texts are copied, so callers that use new must check IsValid as
    // well as the pointer.
    if (CopyText(name, &m_name, &m_nameSize) && CopyText(value, &m_value, &m_valueSize))
        m_nValid = 1;
}

KLT_Field::KLT_Field(const KLT_Field &other) : KLT_Object(other), m_word(other.m_word)
{
    // Stays 0 unless both texts are copied; then the source's own state is taken over.
    m_nValid = 0;
    if (CopyText(other.m_name, &m_name, &m_nameSize) && CopyText(other.m_value, &m_value, &m_valueSize))
        m_nValid = other.m_nValid;
}

KLT_Field &KLT_Field::operator=(const KLT_Field &other)
{
    // Only the texts and m_word are assigned. The links and the parent are left alone, so a field
    // that sits in a list keeps its place there.
    if (this != &other) {
        SetName(other.m_name);
        SetValue(other.m_value);
        m_word = other.m_word;
    }
    return *this;
}

KLT_Field::~KLT_Field()
{
    // The buffers come from malloc in CopyText, so they must be released with free and not with
    // delete.
    std::free(m_name);
    std::free(m_value);
}

KLT_U32 KLT_Field::GetDataSize() const
{
    // The stored sizes include both zero bytes of each text: name "ab" and value "1" give 4 + 3 +
    // 11 = 18.
    return m_nameSize + m_valueSize + 11;
}

KLT_Field *KLT_Field::Clone() const
{
    KLT_Field *copy = new (std::nothrow) KLT_Field(*this);
    // Looks for texts lost in copying and not at the valid flag, so a field that is itself marked
    // invalid can still be cloned. The caller owns the result.
    if (copy && ((m_name && !copy->m_name) || (m_value && !copy->m_value))) {
        delete copy;
        return nullptr;
    }
    return copy;
}

int KLT_Field::GetFieldByName(const char *, KLT_Field **) const
{
    // A plain field has no children, so a lookup in it finds nothing.
    return 0;
}

int KLT_Field::GetFieldByIndex(KLT_U32, KLT_Field **) const
{
    return 0;
}

int KLT_Field::SetName(const char *name)
{
    char *copy;
    KLT_U32 size;
    // The copy is made before the old name is freed. A failure therefore keeps the old name, and
    // passing in the field's own name works.
    if (!CopyText(name, &copy, &size))
        return 0;
    std::free(m_name);
    m_name = copy;
    m_nameSize = size;
    return 1;
}

int KLT_Field::SetValue(const char *value)
{
    char *copy;
    KLT_U32 size;
    // Same order as in SetName: copy first, free afterwards.
    if (!CopyText(value, &copy, &size))
        return 0;
    std::free(m_value);
    m_value = copy;
    m_valueSize = size;
    return 1;
}

int KLT_Field::SetValue(int value)
{
    // The longest int, "-2147483648", takes 11 characters, so 16 leave room for the terminator.
    char text[16];
    auto result = std::to_chars(text, text + sizeof(text) - 1, value);
    *result.ptr = 0;
    return SetValue(static_cast<const char *>(text));
}

// ---------------------------------------------------------------------------------------------
// KLT_FieldList

KLT_FieldList::KLT_FieldList(const KLT_FieldList &other) : KLT_Object(other)
{
    // Clones each node in order. Parents are not set here; an object that copies its children does
    // that in CopyChildrenFrom.
    for (KLT_Field *node = other.m_head; node; node = node->m_next) {
        KLT_Field *copy = node->Clone();
        if (!copy) {
            // The list keeps the nodes cloned so far, and the cleared flag is what tells that it
            // is incomplete.
            m_nValid = 0;
            break;
        }
        AddItemToTail(copy);
    }
}

KLT_FieldList &KLT_FieldList::operator=(const KLT_FieldList &other)
{
    if (this != &other) {
        // The copy is built before the old nodes are deleted, and its nodes are then taken over
        // without cloning them again.
        KLT_FieldList copy(other);
        Clear();
        m_head = copy.m_head;
        m_tail = copy.m_tail;
        m_count = copy.m_count;
        m_nValid = copy.m_nValid;
        // Emptied so that the temporary no longer refers to nodes that now belong to this list.
        copy.m_head = copy.m_tail = nullptr;
        copy.m_count = 0;
    }
    return *this;
}

// The node must not be in a list at this time, because its links are overwritten. In an empty list
// it becomes the tail as well.
int KLT_FieldList::AddItemToHead(KLT_Field *node)
{
    if (!node)
        return 0;
    node->m_prev = nullptr;
    node->m_next = m_head;
    if (m_head)
        m_head->m_prev = node;
    else
        m_tail = node;
    m_head = node;
    ++m_count;
    return 1;
}

int KLT_FieldList::AddItemToTail(KLT_Field *node)
{
    if (!node)
        return 0;
    node->m_next = nullptr;
    node->m_prev = m_tail;
    if (m_tail)
        m_tail->m_next = node;
    else
        m_head = node;
    m_tail = node;
    ++m_count;
    return 1;
}

// existing has to be in this list and node in none, since this list's head and count are updated.
int KLT_FieldList::InsertItemBefore(KLT_Field *node, KLT_Field *existing)
{
    if (!node || !existing)
        return 0;
    // The new node takes its links from existing before existing is changed, or the way to the
    // previous node would be lost.
    node->m_next = existing;
    node->m_prev = existing->m_prev;
    if (existing->m_prev)
        existing->m_prev->m_next = node;
    else
        m_head = node;
    existing->m_prev = node;
    ++m_count;
    return 1;
}

int KLT_FieldList::InsertItemAfter(KLT_Field *node, KLT_Field *existing)
{
    if (!node || !existing)
        return 0;
    node->m_prev = existing;
    node->m_next = existing->m_next;
    if (existing->m_next)
        existing->m_next->m_prev = node;
    else
        m_tail = node;
    existing->m_next = node;
    ++m_count;
    return 1;
}

// The match is case-sensitive, and nodes with a null name are passed over. Among equal names the
// one nearest the head wins.
KLT_Field *KLT_FieldList::GetListItem(const char *name) const
{
    if (!name)
        return nullptr;
    for (KLT_Field *node = m_head; node; node = node->m_next)
        if (SameName(node->m_name, name))
            return node;
    return nullptr;
}

// Positions start at 0. Each call walks from the head, so following m_next is cheaper for visiting
// a whole list.
KLT_Field *KLT_FieldList::GetListItemByPos(KLT_U32 pos) const
{
    if (pos >= m_count)
        return nullptr;
    KLT_Field *node = m_head;
    for (KLT_U32 i = 0; node && i < pos; ++i)
        node = node->m_next;
    return node;
}

// node may be null when only the presence matters; it is left unchanged when nothing is found.
int KLT_FieldList::GetItem(const char *name, KLT_Field **node) const
{
    KLT_Field *found = GetListItem(name);
    if (!found)
        return 0;
    if (node)
        *node = found;
    return 1;
}

int KLT_FieldList::IsItemValid(const char *name) const
{
    // An empty name is refused here, although GetListItem would match a node whose name is empty.
    return name && *name && GetListItem(name) ? 1 : 0;
}

int KLT_FieldList::GetHeadItem(KLT_Field **node) const
{
    if (!m_head)
        return 0;
    if (node)
        *node = m_head;
    return 1;
}

int KLT_FieldList::GetItemByPos(KLT_U32 pos, KLT_Field **node) const
{
    KLT_Field *found = GetListItemByPos(pos);
    if (!found)
        return 0;
    if (node)
        *node = found;
    return 1;
}

// The text still belongs to the field and is gone once that field is renamed or deleted.
const char *KLT_FieldList::GetNameByPos(KLT_U32 pos) const
{
    KLT_Field *found = GetListItemByPos(pos);
    return found ? found->m_name : nullptr;
}

// The node must be in this list: one without a predecessor is taken for the head, and one without
// a successor for the tail. Its links are cleared, so callers have to read its neighbours first.
void KLT_FieldList::Unlink(KLT_Field *node)
{
    if (node->m_prev)
        node->m_prev->m_next = node->m_next;
    else
        m_head = node->m_next;
    if (node->m_next)
        node->m_next->m_prev = node->m_prev;
    else
        m_tail = node->m_prev;
    node->m_next = node->m_prev = nullptr;
    --m_count;
}

// Destroys the node, whereas RemoveListItem hands it back to the caller alive.
int KLT_FieldList::DeleteListItem(KLT_Field *node)
{
    if (!node)
        return 0;
    Unlink(node);
    delete node;
    return 1;
}

int KLT_FieldList::RemoveListItem(KLT_Field *node)
{
    if (!node)
        return 0;
    Unlink(node);
    return 1;
}

int KLT_FieldList::MoveItemToHead(const char *name)
{
    KLT_Field *node = GetListItem(name);
    if (!node)
        return 0;
    // A node already at the head stays put, and the call still succeeds.
    if (node != m_head) {
        RemoveListItem(node);
        AddItemToHead(node);
    }
    return 1;
}

int KLT_FieldList::MoveItemToTail(const char *name)
{
    KLT_Field *node = GetListItem(name);
    if (!node)
        return 0;
    if (node != m_tail) {
        RemoveListItem(node);
        AddItemToTail(node);
    }
    return 1;
}

int KLT_FieldList::MoveItemUp(const char *name)
{
    KLT_Field *node = GetListItem(name);
    if (!node)
        return 0;
    // Read before the removal, which clears the node's links. Moving C up in A B C gives A C B;
    // moving the head changes nothing and still returns 1.
    KLT_Field *prev = node->m_prev;
    if (prev) {
        RemoveListItem(node);
        InsertItemBefore(node, prev);
    }
    return 1;
}

int KLT_FieldList::MoveItemDown(const char *name)
{
    KLT_Field *node = GetListItem(name);
    if (!node)
        return 0;
    // Taken before the removal for the same reason as in MoveItemUp.
    KLT_Field *next = node->m_next;
    if (next) {
        RemoveListItem(node);
        InsertItemAfter(node, next);
    }
    return 1;
}

int KLT_FieldList::Clear()
{
    KLT_Field *node = m_head;
    while (node) {
        // The successor must be read before the node is deleted.
        KLT_Field *next = node->m_next;
        delete node;
        node = next;
    }
    m_head = m_tail = nullptr;
    m_count = 0;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// KLT_ConfigObj

KLT_ConfigObj::KLT_ConfigObj(const char *name, KLT_ConfigObj *parent) : KLT_Field(name, nullptr)
{
    // Only records the parent. The object is not in the parent's list until it is added there.
    m_parent = parent;
}

KLT_ConfigObj::KLT_ConfigObj(KLT_ConfigObj *parent)
{
    m_parent = parent;
}

KLT_ConfigObj::KLT_ConfigObj(const KLT_ConfigObj &other) : KLT_Field(other)
{
    // A child that could not be cloned makes the whole copy invalid, which is how Clone notices
    // it.
    if (!CopyChildrenFrom(other))
        m_nValid = 0;
}

KLT_ConfigObj &KLT_ConfigObj::operator=(const KLT_ConfigObj &other)
{
    if (this != &other) {
        // All allocation for the children happens in this copy, before the existing ones are
        // touched.
        KLT_ConfigObj copy(other);
        if (!copy.IsValid())
            return *this; // out of memory: keep what we have
        KLT_Field::operator=(other);
        m_children.Clear();
        // Moves the nodes out of the copy and makes this object their parent in place of the
        // temporary.
        TakeChildrenFrom(copy);
        m_nValid = other.m_nValid;
    }
    return *this;
}

// Appends to what is already there. Each clone is deep, because an object's Clone copies its own
// children in turn; on failure the children copied so far remain.
int KLT_ConfigObj::CopyChildrenFrom(const KLT_ConfigObj &other)
{
    for (KLT_Field *node = other.m_children.GetHead(); node; node = node->m_next) {
        KLT_Field *copy = node->Clone();
        if (!copy)
            return 0;
        copy->m_parent = this;
        m_children.AddItemToTail(copy);
    }
    return 1;
}

void KLT_ConfigObj::TakeChildrenFrom(KLT_ConfigObj &other)
{
    // Taking from the head and adding at the tail keeps the order, and nothing is allocated. other
    // must be a different object, or the loop would never run empty.
    while (KLT_Field *node = other.m_children.GetHead()) {
        other.m_children.RemoveListItem(node);
        node->m_parent = this;
        m_children.AddItemToTail(node);
    }
}

KLT_Field *KLT_ConfigObj::Clone() const
{
    KLT_ConfigObj *copy = new (std::nothrow) KLT_ConfigObj(*this);
    // The flag is tested here, unlike in KLT_Field::Clone, because a lost child shows up only
    // there. As a result an object marked invalid cannot be cloned.
    if (copy && (!copy->IsValid() || (m_name && !copy->m_name))) {
        delete copy;
        return nullptr;
    }
    return copy;
}

KLT_U32 KLT_ConfigObj::GetDataSize() const
{
    // An object counts its name but no value, then adds its children: object "ab" with the field
    // "c" = "1" gives 15 + 17 = 32.
    KLT_U32 size = m_nameSize + 11;
    for (KLT_Field *node = m_children.GetHead(); node; node = node->m_next)
        size += node->GetDataSize();
    return size;
}

KLT_U32 KLT_ConfigObj::GetTotalFieldCount() const
{
    // The object counts itself, so an empty one gives 1.
    KLT_U32 count = 1;
    for (KLT_Field *node = m_children.GetHead(); node; node = node->m_next)
        count += node->GetTotalFieldCount();
    return count;
}

int KLT_ConfigObj::GetFieldByName(const char *name, KLT_Field **field) const
{
    if (!name || m_children.GetCount() == 0)
        return 0;
    return m_children.GetItem(name, field);
}

int KLT_ConfigObj::GetFieldByIndex(KLT_U32 index, KLT_Field **field) const
{
    return m_children.GetItemByPos(index, field);
}

int KLT_ConfigObj::GetField(const char *name, KLT_ConfigObj **obj) const
{
    KLT_Field *found = nullptr;
    // Only the first field of that name is considered. If it is a plain one, the call fails even
    // when an object of the same name follows.
    if (!GetFieldByName(name, &found) || !found->IsConfigObj())
        return 0;
    if (obj)
        *obj = static_cast<KLT_ConfigObj *>(found);
    return 1;
}

int KLT_ConfigObj::IsFieldExists(const char *name) const
{
    KLT_Field *scratch = nullptr;
    return GetFieldByName(name, &scratch);
}

// Returns 1 when the name is free and 0 when it is taken. Only direct children count, plain fields
// and objects alike; line is the caller's, so the notice points at the call.
int KLT_ConfigObj::CheckDuplicate(const char *name, int line) const
{
    if (m_children.GetCount() > 0 && m_children.GetItem(name, nullptr)) {
        KLT_GetReportFunction(kSource, line)(KLT_LOG_NOTICE, "Duplicate field name - %s", name);
        return 0;
    }
    return 1;
}

int KLT_ConfigObj::AddField(const char *name, KLT_Field *node, int check)
{
    if (!name || !node)
        return 0;
    // With check 0 a repeated name is accepted, and lookups by name go on finding the earlier one.
    if (check && !CheckDuplicate(name, __LINE__))
        return 0;
    if (!node->SetName(name))
        return 0; // the node keeps its old name and stays with the caller
    node->m_parent = this;
    return m_children.AddItemToTail(node);
}

// Appends without any test for duplicates. After success the list owns the node; after 0 the
// caller still does.
int KLT_ConfigObj::AddField(KLT_Field *node)
{
    if (!node)
        return 0;
    node->m_parent = this;
    return m_children.AddItemToTail(node);
}

int KLT_ConfigObj::AddField(KLT_Field *node, int check)
{
    if (!node)
        return 0;
    // Nodes without a name cannot clash and skip the check.
    if (check && node->m_name && !CheckDuplicate(node->m_name, __LINE__))
        return 0;
    node->m_parent = this;
    return m_children.AddItemToTail(node);
}

int KLT_ConfigObj::AddField(KLT_Field *node, int check, int set_parent)
{
    if (!node)
        return 0;
    if (check && node->m_name && !CheckDuplicate(node->m_name, __LINE__))
        return 0;
    // Without set_parent the node joins the list but keeps the parent it had.
    if (set_parent)
        node->m_parent = this;
    return m_children.AddItemToTail(node);
}

int KLT_ConfigObj::AddField(const char *name, const char *value, int check)
{
    if (!name)
        return 0;
    if (check && !CheckDuplicate(name, __LINE__))
        return 0;
    // A null value is stored as an empty string, so fields added this way have a value buffer.
    KLT_Field *node = new (std::nothrow) KLT_Field(name, value ? value : "");
    if (!node || !node->IsValid()) {
        // Covers both failures: the pointer may be null, or the field exists but its texts could
        // not be copied.
        delete node;
        KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR, "KLT_ConfigObj::AddField: out of memory - %s", name);
        return 0;
    }
    node->m_parent = this;
    return m_children.AddItemToTail(node);
}

int KLT_ConfigObj::AddField(const char *name, int value, int check)
{
    return AddNumber(this, name, value, check);
}

int KLT_ConfigObj::AddField(const char *name, KLT_U32 value, int check)
{
    return AddNumber(this, name, value, check);
}

int KLT_ConfigObj::AddField(const char *name, KLT_U64 value, int check)
{
    return AddNumber(this, name, value, check);
}

// Goes through AddNumber, so 0.1 is stored as "0.1" and reads back as the same double.
int KLT_ConfigObj::AddField(const char *name, double value, int check)
{
    return AddNumber(this, name, value, check);
}

// Shared by the typed getters. An object found first under the name gives null, as it has no value
// to parse.
const KLT_Field *KLT_ConfigObj::FirstPlainField(const char *name) const
{
    KLT_Field *found = nullptr;
    if (!GetFieldByName(name, &found) || found->IsConfigObj())
        return nullptr;
    return found;
}

// Gives 0 for a missing field, an object, a null value pointer or text that is not wholly an int;
// in each case *value keeps what it had, so a caller can preset a default.
int KLT_ConfigObj::GetField(const char *name, int *value) const
{
    const KLT_Field *field = FirstPlainField(name);
    return field && value && ParseNumber(field->m_value, value) ? 1 : 0;
}

int KLT_ConfigObj::GetField(const char *name, KLT_U32 *value) const
{
    const KLT_Field *field = FirstPlainField(name);
    return field && value && ParseNumber(field->m_value, value) ? 1 : 0;
}

int KLT_ConfigObj::GetField(const char *name, KLT_U64 *value) const
{
    const KLT_Field *field = FirstPlainField(name);
    return field && value && ParseNumber(field->m_value, value) ? 1 : 0;
}

int KLT_ConfigObj::GetField(const char *name, double *value) const
{
    const KLT_Field *field = FirstPlainField(name);
    return field && value && ParseNumber(field->m_value, value) ? 1 : 0;
}

int KLT_ConfigObj::GetField(const char *name, char *buffer, KLT_U32 size) const
{
    const KLT_Field *field = FirstPlainField(name);
    if (!field || !buffer || size == 0)
        return 0;
    // A field whose value is null reads as an empty string. On a return of 0 the buffer has not
    // been touched.
    KLT_StrCopy(buffer, field->m_value ? field->m_value : "", size);
    return 1;
}

// Creates the child inside this object, without a check for duplicates. The returned pointer is
// owned by this object and must not be deleted by the caller.
KLT_ConfigObj *KLT_ConfigObj::AddConfigObj(const char *name)
{
    KLT_ConfigObj *obj = new (std::nothrow) KLT_ConfigObj(name, this);
    if (!obj || !obj->IsValid()) {
        delete obj;
        KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR, "KLT_ConfigObj::AddConfigObj: out of memory - %s",
                                                 name ? name : "");
        return nullptr;
    }
    m_children.AddItemToTail(obj);
    return obj;
}

int KLT_ConfigObj::AddConfigObj(const char *name, KLT_ConfigObj **obj)
{
    KLT_ConfigObj *added = AddConfigObj(name);
    if (!added)
        return 0;
    if (obj)
        *obj = added;
    return 1;
}

int KLT_ConfigObj::RemoveField(const char *name)
{
    return m_children.DeleteItem(name);
}

// Takes the first child of that name out of the tree without deleting it; from then on the caller
// owns it.
KLT_Field *KLT_ConfigObj::DetachField(const char *name)
{
    KLT_Field *found = nullptr;
    if (!GetFieldByName(name, &found))
        return nullptr;
    return DetachField(found);
}

KLT_Field *KLT_ConfigObj::DetachField(KLT_Field *child)
{
    if (!child)
        return nullptr;
    // Only a node of this list may be unlinked from it.
    KLT_Field *node = m_children.GetHead();
    // Compares pointers only, so child is not read until it is known to be in this list. A node
    // from elsewhere gives null and stays unchanged.
    while (node && node != child)
        node = node->m_next;
    if (!node)
        return nullptr;
    m_children.RemoveListItem(child);
    // Cleared so that the detached node does not point at an object it no longer belongs to.
    child->m_parent = nullptr;
    return child;
}
