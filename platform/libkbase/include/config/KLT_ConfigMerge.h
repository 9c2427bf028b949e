// Three-way merge of configuration trees, as a program saves its configuration beside others
// and as a version-control tool merges a file: the changes this program made since it last read
// or wrote the file (from `base` to `mine`) are merged into the file as it is on disk now
// (`disk`), so that what other programs saved meanwhile stays.
//
// Children are matched at every level by their identity, never by their place:
// - a plain field by its name and its place among the fields of that name; where the rules make
//   the fields of that name a list of values (a job's scheduled profiles), by name and value;
// - an object by its name and, where the rules give its objects an identity field, that field's
//   value (a profile by "Id", an input by "Path"); otherwise by its name and its place among the
//   objects of that name.
//
// For each child:
// - one that mine holds as base held it is taken as disk has it (gone when disk lost it);
// - one that mine added, or changed where disk holds it as base did, is taken as mine has it;
// - an object both changed is merged child by child, a field both changed keeps mine's value
//   (the later save wins) and is named in the report's conflicts, unless both made the same
//   change;
// - one that mine removed goes, and one that disk lost stays gone, also when the other side
//   changed it (nothing deleted comes back): that is named in the conflicts;
// - one that both added is merged as one (with nothing as its base), unless its identity is an
//   id that each program hands out (a profile's, an action's): then they are two objects, disk's
//   is taken and mine's is reported as a collision for the caller to give a free id.
// Counter fields ("Next...Id", and those the rules name) take the larger value; total fields
// take disk's value plus what mine added to base's.
//
// The order of the children is disk's, with what only mine holds placed before its successor
// in mine (at the end when it has none); where mine moved children (its order of the children it
// shares with base differs from base's), it is mine's, with what only disk holds placed before its
// successor in disk.
//
// `write` is mine as it is to be written (the same tree, secrets sealed), where mine is its plain
// form that compares equal from one save to the next: what is taken from mine is taken from
// write. A disk value stands for a plain one when the rules' same_value says so (a sealed secret
// that opens to it).
#pragma once

#include "KLT_Types.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class KLT_ConfigObj;

// Objects of one name told apart by one of their fields.
struct KLT_MergeIdentity
{
    const char *object;       // the objects' name
    const char *field;        // the plain field that names each of them
    bool fold_case = false;   // its values compared without regard to ASCII case
    bool handed_out = false;  // an id each program hands out: added by two programs, two objects
};

enum class KLT_MergeFieldKind
{
    Counter, // the larger of mine and disk
    Total,   // disk's plus what mine added to base's
    Quiet,   // as any field, but a conflict is not reported (a time stamp, a measured state)
    List,    // the fields of that name are a list of values, each value its own identity
};

// A field of that name directly under objects of that name.
struct KLT_MergeField
{
    const char *object;
    const char *field;
    KLT_MergeFieldKind kind;
};

struct KLT_MergeRules
{
    std::vector<KLT_MergeIdentity> identities;
    std::vector<KLT_MergeField> fields;
    // Whether a value read from disk stands for a plain value; null compares the texts.
    std::function<bool(const char *disk_value, const char *plain_value)> same_value;
};

// Where an object lies: (name, identity value) from the root's child down; the identity value
// is empty for an object whose name has no identity field.
using KLT_MergePath = std::vector<std::pair<std::string, std::string>>;

struct KLT_MergeReport
{
    struct Collision
    {
        KLT_MergePath path; // mine's object, left out of the merge
        KLT_U32 free_id;    // above every id of its siblings in disk and mine and their counters
    };
    std::vector<Collision> collisions;
    // What the later save decided where both changed something, for the run's messages
    // (names and identities only, never a value).
    std::vector<std::string> conflicts;
};

// Builds the merge into out (its own name kept, its children replaced). 1 when merged; 0 when
// memory ran out or write does not have mine's shape.
int KLT_MergeConfigChanges(const KLT_ConfigObj &base, const KLT_ConfigObj &mine, const KLT_ConfigObj &write,
                           const KLT_ConfigObj &disk, const KLT_MergeRules &rules, KLT_ConfigObj *out,
                           KLT_MergeReport *report);
