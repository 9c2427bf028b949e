// Configuration tree: named fields and nested objects, their child list, and the file codec.
//
// A tree is a KLT_ConfigObj whose children are plain KLT_Field nodes (a name and a text value)
// or nested KLT_ConfigObj nodes. Child order and duplicate names are kept; look-ups compare
// names byte for byte and take the first match from the head. Lists own their nodes; copies
// are deep. The text format of Load and Save is described in docs/config-file-format.md.
#pragma once

#include "KLT_Object.h"
#include "KLT_Types.h"

#include <cstddef>
#include <string>

class KLT_ConfigObj;

// Error codes of the codec (Load, Save, LoadFromBuffer, Decrypt).
inline constexpr KLT_U32 KLT_CFG_ERR_NOT_FOUND = 100160; // no file at the path
inline constexpr KLT_U32 KLT_CFG_ERR_READ = 100161;      // the file exists but cannot be read
inline constexpr KLT_U32 KLT_CFG_ERR_FORMAT = 100162;    // not a configuration file (first line)
inline constexpr KLT_U32 KLT_CFG_ERR_VERSION = 100163;   // format version not supported
inline constexpr KLT_U32 KLT_CFG_ERR_TAG = 100164;       // format tag differs from the key text
inline constexpr KLT_U32 KLT_CFG_ERR_SYNTAX = 100165;    // malformed line (see the line number)
inline constexpr KLT_U32 KLT_CFG_ERR_TOO_LARGE = 100166; // input or node count over the bound
inline constexpr KLT_U32 KLT_CFG_ERR_TOO_DEEP = 100167;  // objects nested deeper than the bound
inline constexpr KLT_U32 KLT_CFG_ERR_WRITE = 100168;     // the file cannot be written
inline constexpr KLT_U32 KLT_CFG_ERR_MEMORY = 100169;    // out of memory
inline constexpr KLT_U32 KLT_CFG_ERR_ARGUMENT = 100170;  // null path or buffer
inline constexpr KLT_U32 KLT_CFG_ERR_CRYPTO = 100171;    // wrong key or damaged sealed contents

// Outcome of a load or save: the code (0 on success) and, for malformed input, the 1-based
// line where it was found (0 when no line applies).
struct KLT_ConfigError
{
    KLT_U32 code = 0;
    KLT_U32 line = 0;
};

// Bounds that a load applies, so that a hostile file cannot exhaust memory or the stack.
struct KLT_ConfigLimits
{
    size_t max_bytes = 256u << 20;  // size of the encoded input
    KLT_U32 max_depth = 256;        // objects nested under the root
    KLT_U32 max_nodes = 4u << 20;   // fields and objects together
};

// A short English text for a codec error code.
const char *KLT_GetConfigErrorText(KLT_U32 code);

// No less than the bytes that LoadFromBuffer of these data takes: the tree it builds (nodes,
// names and values, as the allocator hands them out) and what it holds while it parses. Found
// from the lengths of the lines, without parsing them.
size_t KLT_ConfigLoadCost(const void *data, size_t size);

// The key text that every Load and Save passes: a process setting with a fixed default,
// written into the file as its format tag. It is no protection.
const char *KLT_GetDck();
// Changes the setting (null or empty restores the default).
void KLT_SetDck(const char *tag);

// One node: a name and a text value, linked into the child list of its parent object.
class KLT_Field : public KLT_Object
{
public:
    KLT_Field();
    // A node with copies of the name and value (either may be null); valid when both copies succeeded.
    KLT_Field(const char *name, const char *value);
    // Copies the name and the value; the copy is not linked anywhere.
    KLT_Field(const KLT_Field &other);
    // Replaces the name and the value; links stay as they are.
    KLT_Field &operator=(const KLT_Field &other);
    ~KLT_Field() override;

    void Destroy() override { delete this; }
    // Name size + value size + 11 for a plain field; objects add their children.
    virtual KLT_U32 GetDataSize() const;
    // 1 for a KLT_ConfigObj.
    virtual int IsConfigObj() const { return 0; }
    // A deep copy that is not linked anywhere; null when memory runs out.
    virtual KLT_Field *Clone() const;
    // A plain field has no children: always 0.
    virtual int GetFieldByName(const char *name, KLT_Field **field) const;
    // 1 for a plain field; objects add their children.
    virtual KLT_U32 GetTotalFieldCount() const { return 1; }
    virtual int GetFieldByIndex(KLT_U32 index, KLT_Field **field) const;
    virtual KLT_U32 GetFieldCount() const { return 0; }

    const char *GetName() const { return m_name; }
    // Size of the name buffer: the name's length plus 2, or 0 without a name.
    KLT_U32 GetNameSize() const { return m_nameSize; }
    const char *GetValue() const { return m_value; }
    // Size of the value buffer: the text's length plus 2, or 0 without a value.
    KLT_U32 GetValueSize() const { return m_valueSize; }
    KLT_ConfigObj *GetParent() const { return m_parent; }
    KLT_Field *GetNext() const { return m_next; }
    KLT_Field *GetPrev() const { return m_prev; }

    // Replace the name (null clears it) or the value; 0 when the copy cannot be made, and then
    // the old text stays.
    int SetName(const char *name);
    int SetValue(const char *value);
    // The integer as decimal text.
    int SetValue(int value);

protected:
    KLT_ConfigObj *m_parent = nullptr;
    KLT_Field *m_next = nullptr;
    KLT_Field *m_prev = nullptr;
    KLT_U32 m_word = 0;
    char *m_name = nullptr;
    KLT_U32 m_nameSize = 0;
    char *m_value = nullptr;
    KLT_U32 m_valueSize = 0;

    friend class KLT_FieldList;
    friend class KLT_ConfigObj;
};

// Doubly linked list of nodes that owns them: deleting, clearing and destroying the list
// delete the nodes. Look-ups skip nodes without a name.
class KLT_FieldList : public KLT_Object
{
public:
    KLT_FieldList() { m_nValid = 1; }
    // Deep copy: the new list holds copies of the nodes.
    KLT_FieldList(const KLT_FieldList &other);
    KLT_FieldList &operator=(const KLT_FieldList &other);
    ~KLT_FieldList() override { Clear(); }

    // Link a node that is in no list; null node → 0.
    int AddItemToHead(KLT_Field *node);
    int AddItemToTail(KLT_Field *node);
    // Link node before (after) an existing node of this list; null either → 0.
    int InsertItemBefore(KLT_Field *node, KLT_Field *existing);
    int InsertItemAfter(KLT_Field *node, KLT_Field *existing);

    // First node of that name (an empty name matches a node named ""); 0 when none.
    int GetItem(const char *name, KLT_Field **node) const;
    // 1 when a node has that name; null or empty name → 0.
    int IsItemValid(const char *name) const;
    int GetHeadItem(KLT_Field **node) const;
    int GetItemByPos(KLT_U32 pos, KLT_Field **node) const;
    const char *GetNameByPos(KLT_U32 pos) const;

    int DeleteHeadItem() { return DeleteListItem(m_head); }
    int DeleteTailItem() { return DeleteListItem(m_tail); }
    int DeleteItem(const char *name) { return name ? DeleteListItem(GetListItem(name)) : 0; }
    int DeleteItemByPos(KLT_U32 pos) { return DeleteListItem(GetListItemByPos(pos)); }
    // Unlinks the first node of that name without deleting it: the caller owns it afterwards.
    int RemoveItem(const char *name) { return name ? RemoveListItem(GetListItem(name)) : 0; }

    int MoveItemToHead(const char *name);
    int MoveItemToTail(const char *name);
    int MoveItemUp(const char *name);
    int MoveItemDown(const char *name);

    // Deletes every node; always 1.
    int Clear();

    KLT_Field *GetHead() const { return m_head; }
    KLT_Field *GetTail() const { return m_tail; }
    KLT_U32 GetCount() const { return m_count; }

    // Unlink and delete (unlink only) a node of this list; null → 0.
    int DeleteListItem(KLT_Field *node);
    int RemoveListItem(KLT_Field *node);

protected:
    KLT_Field *GetListItem(const char *name) const;
    KLT_Field *GetListItemByPos(KLT_U32 pos) const;

private:
    void Unlink(KLT_Field *node);

    KLT_Field *m_head = nullptr;
    KLT_Field *m_tail = nullptr;
    KLT_U32 m_count = 0;
};

// An object node: a field with a child list of fields and objects.
class KLT_ConfigObj : public KLT_Field
{
public:
    // A root when parent is null. The parent is only recorded; AddConfigObj links a new child.
    explicit KLT_ConfigObj(const char *name, KLT_ConfigObj *parent = nullptr);
    // Deep copies: the copy has its own nodes.
    KLT_ConfigObj(const KLT_ConfigObj &other);
    KLT_ConfigObj &operator=(const KLT_ConfigObj &other);
    ~KLT_ConfigObj() override = default;

protected:
    explicit KLT_ConfigObj(KLT_ConfigObj *parent);

public:
    void Destroy() override { delete this; }
    // Own name size + 11 + the sizes of the children.
    KLT_U32 GetDataSize() const override;
    int IsConfigObj() const override { return 1; }
    KLT_Field *Clone() const override;
    // First child (field or object) of that name; null name or no children → 0.
    int GetFieldByName(const char *name, KLT_Field **field) const override;
    // 1 + the counts of the children.
    KLT_U32 GetTotalFieldCount() const override;
    int GetFieldByIndex(KLT_U32 index, KLT_Field **field) const override;
    KLT_U32 GetFieldCount() const override { return m_children.GetCount(); }

    KLT_FieldList *GetFieldList() { return &m_children; }
    const KLT_FieldList *GetFieldList() const { return &m_children; }
    KLT_Field *GetHead() const { return m_children.GetHead(); }
    int DeleteFieldByIndex(KLT_U32 index) { return m_children.DeleteItemByPos(index); }
    // First child of that name when it is an object; 0 for a plain field or no match.
    int GetField(const char *name, KLT_ConfigObj **obj) const;
    int IsFieldExists(const char *name) const;

    // Gives the node a copy of the name and appends it. With check set, a child of the same
    // name already present is reported ("Duplicate field name - %s", level 2) and the result
    // is 0: the node stays with the caller, as it does when the name cannot be copied.
    int AddField(const char *name, KLT_Field *node, int check);
    // Appends a prepared node (its own name); check as above; the three-argument form sets
    // the node's parent only when set_parent is non-zero.
    int AddField(KLT_Field *node);
    int AddField(KLT_Field *node, int check);
    int AddField(KLT_Field *node, int check, int set_parent);

    // Typed fields: the value is stored as text (decimal integers, shortest exact double, C locale).
    int AddField(const char *name, const char *value, int check);
    int AddField(const char *name, int value, int check);
    int AddField(const char *name, KLT_U32 value, int check);
    int AddField(const char *name, KLT_U64 value, int check);
    int AddField(const char *name, double value, int check);

    // 1 when the first child of that name is a plain field whose text is a number of the
    // type (whole text, C locale); otherwise 0 and the output is left untouched.
    int GetField(const char *name, int *value) const;
    int GetField(const char *name, KLT_U32 *value) const;
    int GetField(const char *name, KLT_U64 *value) const;
    int GetField(const char *name, double *value) const;
    // Copies the text of a plain field, at most size bytes with the terminator, cut on a
    // UTF-8 boundary; 0 when there is no such field or size is 0.
    int GetField(const char *name, char *buffer, KLT_U32 size) const;

    // New empty child object appended at the tail; null when memory runs out.
    KLT_ConfigObj *AddConfigObj(const char *name);
    int AddConfigObj(const char *name, KLT_ConfigObj **obj);
    int GetConfigObj(const char *name, KLT_ConfigObj **obj) const { return GetField(name, obj); }

    // Deletes the first child of that name; 0 when none.
    int RemoveField(const char *name);
    // Unlinks the first child of that name (or the given child) and hands it to the caller,
    // who then owns it; null when there is no such child.
    KLT_Field *DetachField(const char *name);
    KLT_Field *DetachField(KLT_Field *child);
    // Deletes every child; always 1.
    int Clear() { return m_children.Clear(); }
    // Deletes every child, then takes the children of other over (other is left empty); no
    // node is copied.
    void TakeChildren(KLT_ConfigObj &other)
    {
        if (&other == this)
            return;
        Clear();
        TakeChildrenFrom(other);
    }

    // Read or write the whole tree as a configuration file. On failure the result is 0, the
    // error code is stored, and the tree is unchanged (Load) or the old file is kept (Save).
    // Load keeps this object's own name and replaces its children. A key text that is not
    // null or empty must equal the file's format tag.
    int Load(const char *path, const char *key, KLT_U32 *error);
    int Save(const char *path, const char *key, KLT_U32 *error) const;
    int LoadEx(const char *path, const char *key, KLT_ConfigError *error, const KLT_ConfigLimits &limits = {});
    // The same codec on a byte buffer.
    int SaveToBuffer(std::string &out, const char *key, KLT_U32 *error) const;
    int LoadFromBuffer(const void *data, size_t size, const char *key, KLT_ConfigError *error,
                       const KLT_ConfigLimits &limits = {});

    // Seal or open the children with a key text: Encrypt replaces them with one sealed field,
    // Decrypt restores them. Authenticated: a wrong key or damaged contents give 0 and leave
    // the object unchanged. The two numbers are reserved (callers pass 0) and not used.
    int Encrypt(const char *key, KLT_U32 reserved1, KLT_U32 reserved2);
    int Decrypt(const char *key, KLT_U32 reserved1, KLT_U32 reserved2);

private:
    int CheckDuplicate(const char *name, int line) const;
    int CopyChildrenFrom(const KLT_ConfigObj &other);
    void TakeChildrenFrom(KLT_ConfigObj &other);
    const KLT_Field *FirstPlainField(const char *name) const;

    KLT_FieldList m_children;
};
