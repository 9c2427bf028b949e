#include "KLT_ConfigMerge.h"

#include "KLT_ConfigObj.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using Keyed = std::vector<std::pair<std::string, KLT_Field *>>;

std::string Text(const char *text) { return text ? text : ""; }

// Each child with the key it is matched by.
Keyed Children(const KLT_ConfigObj &obj)
{
    Keyed keyed;
    std::map<std::string, int> seen;
    for (KLT_Field *f = obj.GetHead(); f; f = f->GetNext()) {
        std::string key = (f->IsConfigObj() ? "O" : "F") + Text(f->GetName());
        key += '\0';
        if (f->IsConfigObj()) {
            auto *child = static_cast<KLT_ConfigObj *>(f);
            KLT_Field *ident = nullptr;
            if ((child->GetFieldByName("Name", &ident) && ident && !ident->IsConfigObj()) ||
                (child->GetFieldByName("Id", &ident) && ident && !ident->IsConfigObj()))
                key += Text(ident->GetName()) + '=' + Text(ident->GetValue());
        }
        key += '\0';
        key += std::to_string(seen[key]++);
        keyed.emplace_back(std::move(key), f);
    }
    return keyed;
}

KLT_Field *Find(const Keyed &keyed, const std::string &key)
{
    for (const auto &k : keyed)
        if (k.first == key)
            return k.second;
    return nullptr;
}

bool Same(const KLT_Field *a, const KLT_Field *b)
{
    if (!a || !b || a->IsConfigObj() != b->IsConfigObj())
        return a == b;
    if (!a->IsConfigObj())
        return Text(a->GetName()) == Text(b->GetName()) && Text(a->GetValue()) == Text(b->GetValue());
    std::string ta, tb;
    KLT_U32 error = 0;
    return static_cast<const KLT_ConfigObj *>(a)->SaveToBuffer(ta, nullptr, &error) &&
           static_cast<const KLT_ConfigObj *>(b)->SaveToBuffer(tb, nullptr, &error) && ta == tb;
}

bool IsCounter(const KLT_Field *f)
{
    const std::string name = Text(f->GetName());
    return !f->IsConfigObj() && name.size() >= 6 && name.compare(0, 4, "Next") == 0 &&
           name.compare(name.size() - 2, 2, "Id") == 0;
}

unsigned long long Number(const KLT_Field *f)
{
    const char *v = f->GetValue();
    return v ? std::strtoull(v, nullptr, 10) : 0;
}

} // namespace

int KLT_MergeConfigChanges(KLT_ConfigObj *disk, const KLT_ConfigObj &base, const KLT_ConfigObj &mine,
                           const KLT_ConfigObj &write, KLT_U32 depth)
{
    if (!disk)
        return 0;
    const Keyed in_base = Children(base), in_mine = Children(mine), to_write = Children(write);
    const Keyed in_disk = Children(*disk);
    // Removed by this program: the child goes from disk too.
    for (const auto &[key, b] : in_base)
        if (!Find(in_mine, key))
            if (KLT_Field *d = Find(in_disk, key))
                delete disk->DetachField(d);
    for (size_t i = 0; i < in_mine.size(); ++i) {
        const std::string &key = in_mine[i].first;
        KLT_Field *c = in_mine[i].second;
        KLT_Field *w = i < to_write.size() && to_write[i].first == key ? to_write[i].second : Find(to_write, key);
        KLT_Field *b = Find(in_base, key);
        KLT_Field *d = Find(in_disk, key);
        if (!w || (b && Same(b, c)))
            continue; // not changed here: disk's stays
        if (d && IsCounter(c) && IsCounter(d)) {
            if (Number(w) > Number(d) && !d->SetValue(w->GetValue()))
                return 0;
            continue;
        }
        if (d && b && depth > 0 && c->IsConfigObj() && d->IsConfigObj() && !Same(d, b)) {
            if (!KLT_MergeConfigChanges(static_cast<KLT_ConfigObj *>(d), *static_cast<KLT_ConfigObj *>(b),
                                        *static_cast<KLT_ConfigObj *>(c), *static_cast<KLT_ConfigObj *>(w), depth - 1))
                return 0;
            continue;
        }
        if (d && !d->IsConfigObj()) {
            if (!d->SetValue(w->GetValue()))
                return 0;
            continue;
        }
        if (d) {
            // In disk's place (the key holds the kind: both are objects).
            *static_cast<KLT_ConfigObj *>(d) = *static_cast<KLT_ConfigObj *>(w);
            continue;
        }
        KLT_Field *copy = w->Clone();
        if (!copy || !disk->AddField(copy, 0, 1)) {
            delete copy;
            return 0;
        }
    }
    return 1;
}
