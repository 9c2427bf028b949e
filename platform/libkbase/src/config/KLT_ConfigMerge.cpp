/*
 * Merges three-way: what changed between base and mine is combined with what changed between base
 * and disk, and the result is built in out. Children of the trees are paired by a key; each pair
 * is then kept, dropped, combined or merged recursively, and a second step puts the survivors in
 * order. Mine is what gets compared, but the nodes copied for this side come from write, a tree of
 * the same shape walked in step with it. Conflicts and id collisions go into the report and do not
 * stop the merge, while a shape mismatch or a failed allocation does.
 */
#include "KLT_ConfigMerge.h"

#include "KLT_ConfigObj.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

namespace {

// Null reads as empty, so a null name or value compares equal to an empty one throughout the
// merge.
const char *Text(const char *text) { return text ? text : ""; }

// True for "Next", anything, "Id": "NextId" and "NextUserId" both match. The minimum of 6 keeps
// the two parts from overlapping and stops null, which has length 0, before name is used.
bool IsCounterName(const char *name)
{
    const size_t n = std::strlen(Text(name));
    return n >= 6 && std::strncmp(name, "Next", 4) == 0 && std::strcmp(name + n - 2, "Id") == 0;
}

// A decimal number that is the whole text.
bool Number(const char *text, unsigned long long *value)
{
    // strtoull would accept a sign and wrap "-1" to a huge value, so a leading sign is refused
    // here.
    if (!text || !*text || *text == '-' || *text == '+')
        return false;
    char *end = nullptr;
    // strtoull sets errno on overflow but does not reset it on success, so an old error would
    // otherwise fail a good number.
    errno = 0;
    *value = std::strtoull(text, &end, 10);
    return errno == 0 && end && *end == 0;
}

// The cast is unchecked. Callers test IsConfigObj first or rely on the key, whose first letter is
// the kind, so paired nodes are of one kind.
const KLT_ConfigObj *AsObject(const KLT_Field *f) { return static_cast<const KLT_ConfigObj *>(f); }

// One child of an object as the merge sees it. The node pointers refer into the input trees and
// own nothing.
struct Child
{
    std::string key;
    const KLT_Field *node = nullptr;
    const KLT_Field *written = nullptr; // mine's children: write's node in its place
    std::string identity;               // an object's identity value
    bool handed_out = false;            // that value is an id a program hands out
};

using Children = std::vector<Child>;
using Index = std::unordered_map<std::string, const Child *>;

// The index points into the vector, which must therefore outlive it and stay unchanged. The
// occurrence number makes keys unique within one list, so emplace drops nothing.
Index IndexOf(const Children &children)
{
    Index index;
    index.reserve(children.size());
    for (const Child &c : children)
        index.emplace(c.key, &c);
    return index;
}

const Child *Find(const Index &index, const std::string &key)
{
    auto it = index.find(key);
    return it == index.end() ? nullptr : it->second;
}

class Merger
{
public:
    // The rules are kept by reference and by pointer, so they must outlive the merger. When two
    // rules name the same object or field, emplace keeps the first.
    Merger(const KLT_MergeRules &rules, KLT_MergeReport *report) : m_rules(rules), m_report(report)
    {
        for (const KLT_MergeIdentity &identity : rules.identities)
            m_identities.emplace(Text(identity.object), &identity);
        for (const KLT_MergeField &field : rules.fields)
            m_fields.emplace(std::string(Text(field.object)) + '\0' + Text(field.field), field.kind);
    }

    // Merges the children of one object into out; base is null where both sides added it.
    bool Merge(const KLT_ConfigObj *base, const KLT_ConfigObj &mine, const KLT_ConfigObj &write,
               const KLT_ConfigObj &disk, KLT_ConfigObj *out)
    {
        bool ok = true;
        // Without a base the list is empty, so each child below counts as added.
        const Children in_base = base ? List(*base, nullptr, &ok) : Children();
        const Children in_mine = List(mine, &write, &ok);
        const Children in_disk = List(disk, nullptr, &ok);
        if (!ok)
            return false;
        const Index b_index = IndexOf(in_base), m_index = IndexOf(in_mine), d_index = IndexOf(in_disk);

        // What each identity becomes (null: it goes).
        std::unordered_map<std::string, std::unique_ptr<KLT_Field>> taken;
        // Settles one identity. At least one of m and d is set; success with a null node means
        // that the child is dropped.
        auto decide = [&](const Child *b, const Child *m, const Child *d) {
            const std::string &key = (m ? m : d)->key;
            KLT_Field *node = nullptr;
            if (!Decide(b, m, d, mine, disk, &node))
                return false;
            // Held by unique_ptr so that an early return frees the nodes decided so far.
            if (node)
                taken.emplace(key, std::unique_ptr<KLT_Field>(node));
            return true;
        };
        // First all of mine's children, then those that disk alone has. A child that only base
        // still has is not visited and so disappears.
        for (const Child &m : in_mine)
            if (!decide(Find(b_index, m.key), &m, Find(d_index, m.key)))
                return false;
        for (const Child &d : in_disk)
            if (!Find(m_index, d.key) && !decide(Find(b_index, d.key), nullptr, &d))
                return false;

        // Disk's order, or mine's where mine moved what it shares with base; what only the other
        // side holds goes before its successor there (at the end when it has none).
        const bool moved = Moved(in_base, b_index, in_mine, m_index);
        const Children &frame = moved ? in_mine : in_disk;
        const Children &other = moved ? in_disk : in_mine;
        // A list, because the iterators kept in placed must survive later insertions. Its entries
        // point at keys inside in_mine and in_disk.
        std::list<const std::string *> order;
        std::unordered_map<std::string, std::list<const std::string *>::iterator> placed;
        for (const Child &c : frame)
            if (taken.count(c.key))
                placed.emplace(c.key, order.insert(order.end(), &c.key));
        auto successor = order.end();
        // Going backwards means a child's successor is settled before the child itself. With frame
        // A C and other A B C D, D goes to the end, C is found, B is inserted before C, giving A B
        // C D. Dropped children leave the successor as it was.
        for (auto c = other.rbegin(); c != other.rend(); ++c) {
            auto there = placed.find(c->key);
            if (there != placed.end())
                successor = there->second;
            else if (taken.count(c->key))
                successor = placed.emplace(c->key, order.insert(successor, &c->key)).first->second;
        }
        // Nothing has touched out before this point, so a failure while deciding leaves its old
        // contents in place.
        out->Clear();
        for (const std::string *key : order) {
            // Ownership leaves the map here, so the node must be deleted by hand if out does not
            // take it.
            KLT_Field *node = taken[*key].release();
            if (!out->AddField(node)) {
                delete node;
                return false;
            }
        }
        return true;
    }

private:
    // The children with their keys: kind, name, then "i" and the identity value or "n", then
    // the occurrence of that key (names and values hold no zero byte, so keys never meet).
    Children List(const KLT_ConfigObj &obj, const KLT_ConfigObj *write, bool *ok)
    {
        // The field rules are looked up by the name of the enclosing object together with the
        // field name.
        const char *parent = Text(obj.GetName());
        Children children;
        std::unordered_map<std::string, unsigned> seen;
        const KLT_Field *w = write ? write->GetHead() : nullptr;
        for (const KLT_Field *f = obj.GetHead(); f; f = f->GetNext()) {
            Child c;
            c.node = f;
            if (write) {
                // write must match obj child for child in kind and name; otherwise a value could
                // be saved under the wrong node.
                if (!w || w->IsConfigObj() != f->IsConfigObj() || std::strcmp(Text(w->GetName()), Text(f->GetName())) != 0) {
                    *ok = false;
                    return {};
                }
                c.written = w;
                w = w->GetNext();
            }
            const char *name = Text(f->GetName());
            std::string key(f->IsConfigObj() ? "O" : "F");
            key += name;
            key += '\0';
            if (f->IsConfigObj()) {
                auto rule = m_identities.find(name);
                KLT_Field *ident = nullptr;
                // An object is paired by identity only if it has a rule and a plain field of the
                // ruled name. Without these it gets "n" and is paired by its place among the
                // equally named ones.
                if (rule != m_identities.end() && AsObject(f)->GetFieldByName(rule->second->field, &ident) &&
                    !ident->IsConfigObj()) {
                    c.identity = Text(ident->GetValue());
                    c.handed_out = rule->second->handed_out;
                    std::string value = c.identity;
                    // Only the copy used in the key is folded, and only ASCII letters: "Bob" pairs
                    // with "bob", while the identity shown in paths keeps its spelling.
                    if (rule->second->fold_case)
                        for (char &ch : value)
                            if (ch >= 'A' && ch <= 'Z')
                                ch = static_cast<char>(ch - 'A' + 'a');
                    key += 'i';
                    key += value;
                } else {
                    key += 'n';
                }
            } else if (const KLT_MergeFieldKind *kind = FieldKind(parent, name); kind && *kind == KLT_MergeFieldKind::List) {
                // For a list field the value is part of the key, so changing an entry from "a" to
                // "b" is seen as "a" removed and "b" added, never as a changed value.
                key += 'i';
                key += Text(f->GetValue());
            } else {
                key += 'n';
            }
            key += '\0';
            // The count is looked up under the key before the number is appended, so equal
            // children get 0, 1, 2 in their order of appearance.
            key += std::to_string(seen[key]++);
            c.key = std::move(key);
            children.push_back(std::move(c));
        }
        // write has children left over, so its shape differs from obj.
        if (w)
            *ok = false;
        return children;
    }

    // Whether mine's order of the children it shares with base differs from base's.
    static bool Moved(const Children &base, const Index &b_index, const Children &mine, const Index &m_index)
    {
        // Walks both lists and skips what is not shared. Base A B C against mine A X C is no move;
        // against mine C A it is, because A is expected where C stands.
        auto b = base.begin();
        for (const Child &m : mine) {
            if (!Find(b_index, m.key))
                continue;
            while (b != base.end() && !Find(m_index, b->key))
                ++b;
            if (b == base.end() || b->key != m.key)
                return true;
            ++b;
        }
        return false;
    }

    // The callback takes the disk value first and the plain one second, so the arguments must not
    // be swapped. It is asked only when the texts differ.
    bool SameValue(const char *disk_value, const char *plain_value) const
    {
        if (std::strcmp(Text(disk_value), Text(plain_value)) == 0)
            return true;
        return m_rules.same_value && m_rules.same_value(Text(disk_value), Text(plain_value));
    }

    // Whole subtrees, in order; a disk side's values through SameValue.
    bool Same(const KLT_Field *a, const KLT_Field *plain, bool a_on_disk) const
    {
        if (a->IsConfigObj() != plain->IsConfigObj() || std::strcmp(Text(a->GetName()), Text(plain->GetName())) != 0)
            return false;
        if (!a->IsConfigObj())
            return a_on_disk ? SameValue(a->GetValue(), plain->GetValue())
                             : std::strcmp(Text(a->GetValue()), Text(plain->GetValue())) == 0;
        // Children are compared by position and not by key, so a reordered or a longer list counts
        // as a change.
        const KLT_Field *x = AsObject(a)->GetHead(), *y = AsObject(plain)->GetHead();
        for (; x && y; x = x->GetNext(), y = y->GetNext())
            if (!Same(x, y, a_on_disk))
                return false;
        return !x && !y;
    }

    // Keeps m_path in step with the recursion: an object is on the path while it and its children
    // are decided, so conflicts and collisions can name their place.
    bool Decide(const Child *b, const Child *m, const Child *d, const KLT_ConfigObj &mine, const KLT_ConfigObj &disk,
                KLT_Field **node)
    {
        const KLT_Field *any = (m ? m : d)->node;
        if (!any->IsConfigObj())
            return DecideField(b, m, d, mine.GetName(), node);
        m_path.emplace_back(Text(any->GetName()), (m ? m : d)->identity);
        const bool ok = DecideObject(b, m, d, mine, disk, node);
        m_path.pop_back();
        return ok;
    }

    // A node left null with a true result drops the object.
    bool DecideObject(const Child *b, const Child *m, const Child *d, const KLT_ConfigObj &mine,
                      const KLT_ConfigObj &disk, KLT_Field **node)
    {
        if (m && d) {
            // The same handed-out id on both sides without a base means two different objects, so
            // they are not merged even if their contents are equal.
            if (!b && m->handed_out) {
                // Two objects that two programs added under one id: disk's stays, mine's needs another.
                m_report->collisions.push_back({m_path, FreeId(mine, disk, Text(m->node->GetName()))});
                return Copy(d->node, node);
            }
            // With a base: nothing changed here, so disk's state stands. Without one: both sides
            // added the same thing.
            if (b ? Same(m->node, b->node, false) : Same(d->node, m->node, true))
                return Copy(d->node, node);
            if (b && Same(d->node, b->node, true))
                return Copy(m->written, node);
            // Both sides changed the object, or both added it with different contents, so its
            // children are merged one by one. A null base is passed on in the second case.
            auto *merged = new (std::nothrow) KLT_ConfigObj(Text(m->node->GetName()));
            if (!merged || !merged->IsValid() ||
                !Merge(b ? AsObject(b->node) : nullptr, *AsObject(m->node), *AsObject(m->written), *AsObject(d->node),
                       merged)) {
                delete merged;
                return false;
            }
            *node = merged;
            return true;
        }
        // Disk lacks the object. If base had it, the deletion wins, and a conflict is noted only
        // when mine had changed it.
        if (m) {
            if (!b)
                return Copy(m->written, node);
            if (!Same(m->node, b->node, false))
                Conflict("", "was deleted by another program; the change made here is dropped");
            return true;
        }
        // The mirror case: mine lacks the object. A new one from disk is taken, a deleted one
        // stays deleted.
        if (!b)
            return Copy(d->node, node);
        if (!Same(d->node, b->node, true))
            Conflict("", "was deleted here; the change another program made is dropped");
        return true;
    }

    // The order of the tests matters: counters are settled before base is looked at, and the
    // conflict comes last, when no earlier rule applied.
    bool DecideField(const Child *b, const Child *m, const Child *d, const char *parent, KLT_Field **node)
    {
        const char *name = Text((m ? m : d)->node->GetName());
        const KLT_MergeFieldKind *kind = FieldKind(parent, name);
        if (m && d) {
            const char *mv = Text(m->node->GetValue()), *dv = Text(d->node->GetValue());
            const char *bv = b ? Text(b->node->GetValue()) : nullptr;
            unsigned long long mn = 0, dn = 0, bn = 0;
            // The larger counter wins whatever base says: mine 7 and disk 9 give 9, and a tie
            // takes disk's node. If either is not a number, the ordinary rules below decide.
            if ((IsCounterName(name) || (kind && *kind == KLT_MergeFieldKind::Counter)) && Number(mv, &mn) &&
                Number(dv, &dn))
                return Copy(mn > dn ? m->written : d->node, node);
            // Exact comparison, because neither of these values comes from disk.
            if (bv && std::strcmp(mv, bv) == 0)
                return Copy(d->node, node);
            if (kind && *kind == KLT_MergeFieldKind::Total && bv && Number(mv, &mn) && Number(dv, &dn) &&
                Number(bv, &bn)) {
                // Applies this side's difference to disk's total. Base 10, mine 13, disk 15 give
                // 18; base 10, mine 4, disk 15 give 9. With mine 0 and disk 3 the decrease of 10
                // is capped at 3, so the result is 0 and does not wrap.
                const unsigned long long total = mn >= bn ? dn + (mn - bn) : dn - std::min(dn, bn - mn);
                *node = new (std::nothrow) KLT_Field(name, std::to_string(total).c_str());
                return *node && (*node)->IsValid();
            }
            if (bv && SameValue(dv, bv))
                return Copy(m->written, node);
            // Both sides arrived at the same value, so there is no conflict.
            if (SameValue(dv, mv))
                return Copy(d->node, node);
            // A quiet field is settled the same way, with this side's value kept, but without an
            // entry in the report.
            if (!kind || *kind != KLT_MergeFieldKind::Quiet)
                Conflict(name, "was changed here and by another program; the value saved here is kept");
            return Copy(m->written, node);
        }
        if (m) {
            if (!b)
                return Copy(m->written, node);
            // The removal on disk wins; only a change made here that gets lost is worth a report.
            if (std::strcmp(Text(m->node->GetValue()), Text(b->node->GetValue())) != 0 &&
                (!kind || *kind != KLT_MergeFieldKind::Quiet))
                Conflict(name, "was removed by another program; the change made here is dropped");
            return true;
        }
        if (!b)
            return Copy(d->node, node);
        if (!SameValue(d->node->GetValue(), b->node->GetValue()) && (!kind || *kind != KLT_MergeFieldKind::Quiet))
            Conflict(name, "was removed here; the change another program made is dropped");
        return true;
    }

    const KLT_MergeFieldKind *FieldKind(const char *object, const char *field) const
    {
        if (m_fields.empty())
            return nullptr;
        auto it = m_fields.find(std::string(object) + '\0' + field);
        return it == m_fields.end() ? nullptr : &it->second;
    }

    // An id above every id of the objects of that name under mine and disk, and above their
    // counters.
    KLT_U32 FreeId(const KLT_ConfigObj &mine, const KLT_ConfigObj &disk, const char *name) const
    {
        // An id counts as its value plus one and a counter as its value: ids 4 and 7 with a
        // counter at 6 give 8. Ids that are not numbers are ignored.
        auto rule = m_identities.find(name);
        unsigned long long next = 0, value = 0;
        for (const KLT_ConfigObj *parent : {&mine, &disk})
            for (const KLT_Field *f = parent->GetHead(); f; f = f->GetNext()) {
                KLT_Field *ident = nullptr;
                // Any counter among the direct children of the two parents takes part, whichever
                // object it belongs to.
                if (!f->IsConfigObj() && IsCounterName(f->GetName()) && Number(f->GetValue(), &value))
                    next = std::max(next, value);
                else if (f->IsConfigObj() && std::strcmp(Text(f->GetName()), name) == 0 && rule != m_identities.end() &&
                         AsObject(f)->GetFieldByName(rule->second->field, &ident) && !ident->IsConfigObj() &&
                         Number(ident->GetValue(), &value))
                    next = std::max(next, value + 1);
            }
        // Capped at the largest 32-bit value, so the cast cannot wrap to a small id.
        return next >= 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<KLT_U32>(next);
    }

    // False here means that the clone failed, and it ends the whole merge.
    static bool Copy(const KLT_Field *from, KLT_Field **node)
    {
        *node = from->Clone();
        return *node != nullptr;
    }

    // Writes the path, then the field, then the message: an object Host with identity web and the
    // field Port give "Host[web]/Port was changed here...". An empty field leaves the object's
    // path alone.
    void Conflict(const char *field, const char *what)
    {
        std::string text;
        for (const auto &[name, identity] : m_path) {
            if (!text.empty())
                text += '/';
            text += name;
            if (!identity.empty())
                text += "[" + identity + "]";
        }
        if (*field) {
            if (!text.empty())
                text += '/';
            text += field;
        }
        m_report->conflicts.push_back(text + " " + what);
    }

    const KLT_MergeRules &m_rules;
    KLT_MergeReport *m_report;
    // Points at the entries of m_rules.identities.
    std::unordered_map<std::string, const KLT_MergeIdentity *> m_identities;
    std::unordered_map<std::string, KLT_MergeFieldKind> m_fields; // object, zero byte, field
    // Starts below the root, since the root is merged directly and not through Decide.
    KLT_MergePath m_path;
};

} // namespace

// Returns 1 when out holds the merged tree and 0 on failure. Conflicts alone do not make it fail,
// so a caller has to look at the report as well.
int KLT_MergeConfigChanges(const KLT_ConfigObj &base, const KLT_ConfigObj &mine, const KLT_ConfigObj &write,
                           const KLT_ConfigObj &disk, const KLT_MergeRules &rules, KLT_ConfigObj *out,
                           KLT_MergeReport *report)
{
    if (!out || !report)
        return 0;
    // The strings and containers throw when memory runs out; callers see that as 0. Entries
    // already added to the report stay there.
    try {
        Merger merger(rules, report);
        return merger.Merge(&base, mine, write, disk, out) ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}
