/*
 * Reads classification modules from XML files and builds the list of modules on offer. A load
 * checks the folder, reads the file through descriptors and passes the bytes to
 * VRM_ParseClsModule, where ModuleParser walks the element tree and fills the module. The list
 * begins with the built-in module, followed by the user's folder and then the system one, so a
 * user's file hides a system file of the same name. Reasons for failure travel back as text, which
 * the parser prefixes with the place in the document.
 */
#include "VRM_ClsModuleFiles.h"

#include "KLT_CategoryNames.h"
#include "KLT_ConfigObj.h"
#include "KLT_FileTypes.h"
#include "KLT_Report.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_XmlElement.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef ORV_INSTALL_PREFIX
#define ORV_INSTALL_PREFIX "/usr/local"
#endif

namespace {

// Guards g_systemDir, which one thread may set while another asks for the system folder.
std::mutex g_dirLock;
std::string g_systemDir; // test override

constexpr size_t kMaxNameBytes = 200;
constexpr size_t kMaxTextBytes = 259;

// Null counts as blank, so elements without text pass, and so does the white space that indents
// nested elements.
bool IsBlank(const char *text)
{
    if (!text)
        return true;
    for (; *text; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r')
            return false;
    return true;
}

// Refuses null, the empty string and signs. strtoul would accept "-1" and wrap it to a large
// number, so callers test with this first.
bool IsDigits(const char *text)
{
    if (!text || !*text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// Builds one module; every failure leaves the reason in m_error.
class ModuleParser
{
public:
    // Keeps both pointers without owning them. The counters and class names are never reset, so
    // one parser serves one module.
    ModuleParser(KLT_ClsModule *module, std::string *error) : m_module(module), m_error(error) {}

    // Fills the module while checking it, so a failure can leave it half built; VRM_ParseClsModule
    // clears it in that case.
    int Parse(KLT_XmlElement *root)
    {
        if (std::strcmp(root->GetName(), "ClassificationModule") != 0)
            return Fail("the root element must be <ClassificationModule>, not <" + std::string(root->GetName()) + ">");
        m_path = "<ClassificationModule>";
        if (!CheckAttributes(root, {"version", "author", "date", "time", "icon"}) || !CheckNoText(root))
            return 0;
        const char *icon = root->GetAttribute("icon");
        if (icon && !IsIconName(icon))
            return Fail("icon must be the file name of a built-in picture (letters, digits, \"_\", \"-\", then \".png\")");
        for (const char *attr : {"version", "author", "date", "time"})
            if (!CheckText(root, attr, kMaxTextBytes, false))
                return 0;
        m_module->SetModuleVersion(Attr(root, "version"));
        m_module->SetModuleAuthor(Attr(root, "author"));
        m_module->SetModuleDate(Attr(root, "date"));
        m_module->SetModuleTime(Attr(root, "time"));
        m_module->SetIconName(icon ? icon : "plugin_16px.png");
        m_module->SetMode(KLT_CLS_MODULE_MANUAL);
        m_module->SetProtected(0);
        // ParseGroup lengthens m_path and leaves it so. Going back to this copy before each child
        // makes an error name only the branch it lies in.
        const std::string base = m_path;
        for (auto *it = root->GetHead(); it; it = it->next) {
            KLT_XmlElement *child = it->GetValue();
            m_path = base;
            // Classes stand in groups: the results show a module's groups at the top.
            if (std::strcmp(child->GetName(), "Group") != 0)
                return Fail("unknown element <" + std::string(child->GetName()) + "> (expected <Group>)");
            auto *group = ParseGroup(child, nullptr, 1);
            if (!group)
                return 0;
            // Tested before AddGroup, while the new group still belongs to this method and can be
            // deleted here.
            if (m_module->IsGroupExists(group->GetGroupName())) {
                delete group;
                return Fail("a second group named \"" + std::string(Attr(child, "name")) + "\"");
            }
            if (!m_module->AddGroup(group))
                return Fail("out of memory");
        }
        m_path = "<ClassificationModule>";
        if (m_classes == 0)
            return Fail("the module has no class");
        return 1;
    }

private:
    // Always returns 0, so a check can end with "return Fail(...)" or use it as the last term of
    // an || chain.
    int Fail(const std::string &why)
    {
        *m_error = m_path + ": " + why;
        return 0;
    }

    static const char *Attr(KLT_XmlElement *e, const char *name)
    {
        const char *v = e->GetAttribute(name);
        return v ? v : "";
    }

    // The shortest name accepted is one character plus ".png", 5 bytes in all. The loop checks
    // everything before the extension, so "a.png" passes while "../a.png" fails at its first dot,
    // and no folder can be named.
    static bool IsIconName(const char *name)
    {
        size_t n = std::strlen(name);
        if (n < 5 || n > 64 || std::strcmp(name + n - 4, ".png") != 0)
            return false;
        for (size_t i = 0; i + 4 < n; ++i) {
            char c = name[i];
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
                return false;
        }
        return true;
    }

    // Fails on the first attribute outside the list, so a misspelt name is reported instead of
    // being silently ignored.
    int CheckAttributes(KLT_XmlElement *e, std::initializer_list<const char *> allowed)
    {
        for (KLT_Field *f = e->GetProperties()->GetHead(); f; f = f->GetNext()) {
            bool known = false;
            for (const char *a : allowed)
                known = known || std::strcmp(f->GetName(), a) == 0;
            if (!known)
                return Fail("unknown attribute \"" + std::string(f->GetName()) + "\"");
        }
        return 1;
    }

    int CheckNoText(KLT_XmlElement *e)
    {
        return IsBlank(e->GetValue()) ? 1 : Fail("text is not expected here");
    }

    // A text attribute: valid UTF-8 without control characters, at most max bytes.
    int CheckText(KLT_XmlElement *e, const char *attr, size_t max, bool required)
    {
        const char *v = e->GetAttribute(attr);
        if (!v || !*v)
            return required ? Fail("the attribute \"" + std::string(attr) + "\" is required") : 1;
        // The limit counts bytes, not letters: 259 bytes hold at most 129 letters of two bytes
        // each.
        if (std::strlen(v) > max)
            return Fail("\"" + std::string(attr) + "\" is longer than " + std::to_string(max) + " bytes");
        if (!KLT_XmlExporter::IsWritableText(v) || std::strpbrk(v, "\t\r\n"))
            return Fail("\"" + std::string(attr) + "\" holds control characters");
        return 1;
    }

    // Returns a new group that the caller must attach or delete, or null with the reason already
    // stored. Sub-groups are parsed by recursion with depth raised by one, starting from 1 at the
    // top.
    KLT_ClsClassGroup *ParseGroup(KLT_XmlElement *e, KLT_ClsClassGroup *parent, unsigned depth)
    {
        // The name goes into the path before it is checked, so even the complaint about a bad name
        // says which group is meant.
        m_path += " / Group \"" + std::string(Attr(e, "name")) + "\"";
        if (depth > KLT_CLS_MODULE_MAX_DEPTH) {
            Fail("groups nested deeper than " + std::to_string(KLT_CLS_MODULE_MAX_DEPTH));
            return nullptr;
        }
        if (!CheckAttributes(e, {"name"}) || !CheckText(e, "name", kMaxTextBytes, true) || !CheckNoText(e))
            return nullptr;
        // The counter is both limit and id. Ids start at 1 and follow the document, a parent
        // before its sub-groups; the group that reaches the maximum is still accepted, the next
        // one is not.
        if (++m_groups > KLT_CLS_MODULE_MAX_GROUPS) {
            Fail("more than " + std::to_string(KLT_CLS_MODULE_MAX_GROUPS) + " groups");
            return nullptr;
        }
        auto *group = new (std::nothrow) KLT_ClsClassGroup(parent);
        if (!group) {
            Fail("out of memory");
            return nullptr;
        }
        group->SetGroupName(Attr(e, "name"));
        group->SetGroupId(m_groups);
        const std::string base = m_path;
        for (auto *it = e->GetHead(); it; it = it->next) {
            KLT_XmlElement *child = it->GetValue();
            m_path = base;
            int ok = 0;
            if (std::strcmp(child->GetName(), "Group") == 0) {
                KLT_ClsClassGroup *sub = ParseGroup(child, group, depth + 1);
                // A sub-group with a name already taken is not attached yet, so it is deleted
                // here. When sub is null, ParseGroup has stored the reason and ok simply stays 0.
                if (sub && group->IsGroupExists(sub->GetGroupName())) {
                    delete sub;
                    Fail("a second group named \"" + std::string(Attr(child, "name")) + "\"");
                } else if (sub) {
                    ok = group->AddGroup(sub) || Fail("out of memory");
                }
            } else if (std::strcmp(child->GetName(), "Class") == 0) {
                KLT_ClsClass *cls = ParseClass(child);
                ok = cls && (group->AddClass(cls) || Fail("out of memory"));
            } else {
                Fail("unknown element <" + std::string(child->GetName()) + "> (expected <Group> or <Class>)");
            }
            if (!ok) {
                delete group;
                return nullptr;
            }
        }
        // Back to the group itself, so that the message below doesn't name the last child.
        m_path = base;
        if (group->GetTotalClassCount() == 0) {
            Fail("the group holds no class");
            delete group;
            return nullptr;
        }
        return group;
    }

    // Returns a new class for the caller to attach, or null with the reason stored. Class names
    // must be unique in the whole module, not just in their group, as m_classNames spans all
    // groups.
    KLT_ClsClass *ParseClass(KLT_XmlElement *e)
    {
        const char *name = Attr(e, "name");
        m_path += " / Class \"" + std::string(name) + "\"";
        if (!CheckAttributes(e, {"name", "logic"}) || !CheckText(e, "name", kMaxTextBytes, true) || !CheckNoText(e))
            return nullptr;
        for (const std::string &seen : m_classNames)
            if (seen == name) {
                Fail("a second class of that name");
                return nullptr;
            }
        if (++m_classes > KLT_CLS_MODULE_MAX_CLASSES) {
            Fail("more than " + std::to_string(KLT_CLS_MODULE_MAX_CLASSES) + " classes");
            return nullptr;
        }
        auto *cls = new (std::nothrow) KLT_ClsClass();
        if (!cls) {
            Fail("out of memory");
            return nullptr;
        }
        cls->SetClassName(name);
        cls->SetClassId(m_classes);
        // A null name after SetClassName means that the name could not be stored. It is asked
        // again inside because ParseRuleList has already stored its own reason, which must not be
        // overwritten with "out of memory".
        if (!cls->GetClassName() || !ParseRuleList(e, cls->GetRuleList(), 1)) {
            if (!cls->GetClassName())
                Fail("out of memory");
            delete cls;
            return nullptr;
        }
        m_classNames.emplace_back(name);
        return cls;
    }

    // Without the attribute the list keeps the logic it was created with. The comparison is exact,
    // so "or" is not accepted for "OR".
    int ParseLogic(KLT_XmlElement *e, KLT_SearchRuleList *list)
    {
        const char *logic = e->GetAttribute("logic");
        if (!logic)
            return 1;
        for (KLT_U32 i = 0; i < 5; ++i)
            if (std::strcmp(logic, KLT_SearchRuleList::GetRuleLogicDescr(i)) == 0) {
                list->SetRuleLogic(i);
                return 1;
            }
        return Fail("logic must be OR, AND, XOR, NOR or NOT, not \"" + std::string(logic) + "\"");
    }

    // The rules of a class or of a nested <Rules> list.
    int ParseRuleList(KLT_XmlElement *e, KLT_SearchRuleList *list, unsigned depth)
    {
        if (!ParseLogic(e, list))
            return 0;
        if (e->Count() == 0)
            return Fail("no rule");
        const std::string base = m_path;
        unsigned index = 0;
        for (auto *it = e->GetHead(); it; it = it->next) {
            KLT_XmlElement *child = it->GetValue();
            // The number counts children of all kinds from 1, so the second child reads as "<Rule>
            // 2" even if the first was a <Category>.
            m_path = base + " / <" + child->GetName() + "> " + std::to_string(++index);
            // Counts over the whole module and includes nested <Rules> elements. The element limit
            // in VRM_ParseClsModule is computed on the same footing.
            if (++m_rules > KLT_CLS_MODULE_MAX_RULES)
                return Fail("more than " + std::to_string(KLT_CLS_MODULE_MAX_RULES) + " rules");
            int ok = 0;
            if (std::strcmp(child->GetName(), "Rule") == 0) {
                ok = ParseRule(child, list);
            } else if (std::strcmp(child->GetName(), "Category") == 0) {
                ok = ParseCategory(child, list);
            } else if (std::strcmp(child->GetName(), "Rules") == 0) {
                KLT_SearchRuleList *sub = nullptr;
                if (depth >= KLT_CLS_MODULE_MAX_DEPTH)
                    return Fail("rule lists nested deeper than " + std::to_string(KLT_CLS_MODULE_MAX_DEPTH));
                if (!CheckAttributes(child, {"logic"}) || !CheckNoText(child))
                    return 0;
                // The sub-list joins its parent first and is then filled in place through the
                // pointer handed back.
                if (!list->AddRuleList(&sub))
                    return Fail("out of memory");
                ok = ParseRuleList(child, sub, depth + 1);
            } else {
                return Fail("unknown element (expected <Rule>, <Category> or <Rules>)");
            }
            if (!ok)
                return 0;
        }
        m_path = base;
        return 1;
    }

    // Accepts an operator as a number from 0 to 23 or by its exact descriptor, and gives the
    // number in both cases. A number too long for strtoul comes back as the largest value and
    // fails the same range test.
    int ParseOperator(const char *text, KLT_U32 *op)
    {
        if (IsDigits(text)) {
            unsigned long v = std::strtoul(text, nullptr, 10);
            if (v > 23)
                return Fail("unknown operator \"" + std::string(text) + "\"");
            *op = static_cast<KLT_U32>(v);
        } else {
            KLT_U32 i = 0;
            while (i < 24 && std::strcmp(text, KLT_SearchRule::GetOpDescriptorEx(i)) != 0)
                ++i;
            if (i == 24)
                return Fail("unknown operator \"" + std::string(text) + "\"");
            *op = i;
        }
        // That operator reads patterns from a file that the rule names.
        if (*op == KLT_OP_REGEX_FILE)
            return Fail("the operator REGEX_FILE reads another file and is not accepted in a module");
        return 1;
    }

    // <Rule type="N" Operator="..." Field="..."/>: the fields are those the rule kind itself
    // serialises; the rule reads them through its own Deserialize and must then be valid.
    int ParseRule(KLT_XmlElement *e, KLT_SearchRuleList *list)
    {
        if (!CheckNoText(e))
            return 0;
        if (e->Count())
            return Fail("a <Rule> holds no elements");
        const char *typeText = e->GetAttribute("type");
        // Nine digits are at most 999999999, which fits 32 bits, so the cast below can't cut the
        // number.
        if (!IsDigits(typeText) || std::strlen(typeText) > 9)
            return Fail("the attribute \"type\" must be a rule type number");
        KLT_U32 type = static_cast<KLT_U32>(std::strtoul(typeText, nullptr, 10));
        if (type == KLT_RULE_TYPE_LIST)
            return Fail("type 0 is written as <Rules>");
        KLT_SearchRule *rule = nullptr;
        // The rule sits in the list from here on. A check that fails later leaves it there, and
        // ParseClass then deletes the class as a whole.
        if (!list->AddRule(m_module->GetRuleFactory(), type, &rule, KLT_NO_ID, KLT_NO_ID) || !rule)
            return Fail("unknown rule type " + std::to_string(type));
        // The rule's own output, taken before any value is set, shows which field names it knows
        // and supplies the values for fields that the element doesn't mention.
        KLT_ConfigObj fields("Rule");
        if (!rule->Serialize(&fields))
            return Fail("out of memory");
        // Holds just the fields set by the element, for the comparison with what the rule kept.
        KLT_ConfigObj given("Rule");
        for (KLT_Field *f = e->GetProperties()->GetHead(); f; f = f->GetNext()) {
            const char *name = f->GetName();
            const char *value = f->GetValue() ? f->GetValue() : "";
            if (std::strcmp(name, "type") == 0)
                continue;
            if (!std::strcmp(name, "RuleId") || !std::strcmp(name, "RuleType") || !fields.IsFieldExists(name))
                return Fail("unknown attribute \"" + std::string(name) + "\" for rule type " + std::to_string(type));
            if (!KLT_XmlExporter::IsWritableText(value) || std::strpbrk(value, "\t\r\n"))
                return Fail("\"" + std::string(name) + "\" holds control characters");
            std::string text = value;
            if (std::strcmp(name, "Operator") == 0) {
                KLT_U32 op = 0;
                if (!ParseOperator(value, &op))
                    return 0;
                // The number replaces the operator's name, because the rule's fields and the
                // comparison below work with numbers.
                text = std::to_string(op);
            }
            KLT_Field *old = nullptr;
            if (fields.GetFieldByName(name, &old) && old && !old->SetValue(text.c_str()))
                return Fail("out of memory");
            if (!given.AddField(name, text.c_str(), 0))
                return Fail("out of memory");
        }
        if (!rule->Deserialize(&fields))
            return Fail("a value does not suit the rule's fields");
        // What the rule kept must be what was given: nothing cut, numbers read whole.
        KLT_ConfigObj kept("Rule");
        if (!rule->Serialize(&kept))
            return Fail("out of memory");
        for (KLT_Field *f = given.GetHead(); f; f = f->GetNext()) {
            KLT_Field *back = nullptr;
            const char *in = f->GetValue() ? f->GetValue() : "";
            const char *out = kept.GetFieldByName(f->GetName(), &back) && back && back->GetValue() ? back->GetValue() : "";
            // Numbers are compared by value, so "007" matches a kept "7". Fewer than 20 digits
            // always fit 64 bits, so strtoull can't have capped them. Other text is compared by
            // length, which reveals a cut: "abcdef" kept as "abc" is 6 against 3.
            bool same = IsDigits(in) && IsDigits(out) ? std::strtoull(in, nullptr, 10) == std::strtoull(out, nullptr, 10) &&
                                                            std::strlen(in) < 20
                                                      : std::strlen(in) == std::strlen(out);
            if (!same)
                return Fail("\"" + std::string(f->GetName()) + "\" does not fit the rule (too long or out of range)");
        }
        // Zeroed so that a rule kind that rejects without writing a message leads to the general
        // wording below.
        char message[260] = {};
        if (!rule->IsValid(message, sizeof message))
            return Fail(std::string("invalid rule: ") + (message[0] ? message : "rejected by the rule kind"));
        return 1;
    }

    // <Category mode="N" name="..."/>: the rule that selects a category of a category mode.
    int ParseCategory(KLT_XmlElement *e, KLT_SearchRuleList *list)
    {
        if (!CheckAttributes(e, {"mode", "name"}) || !CheckNoText(e) || !CheckText(e, "name", kMaxTextBytes, true))
            return 0;
        if (e->Count())
            return Fail("a <Category> holds no elements");
        const char *modeText = e->GetAttribute("mode");
        if (!IsDigits(modeText) || std::strlen(modeText) > 9)
            return Fail("the attribute \"mode\" must be a category mode number");
        KLT_U32 mode = static_cast<KLT_U32>(std::strtoul(modeText, nullptr, 10));
        if (mode == KLT_CLS_CUSTOM)
            return Fail("mode 113 names the user's own categories, which a module cannot rely on");
        KLT_SearchRule *rule = nullptr;
        if (!VRM_AddCategoryRule(list, m_module->GetRuleFactory(), mode, Attr(e, "name"), nullptr, &rule))
            return Fail("no rule for category \"" + std::string(Attr(e, "name")) + "\" of mode " + std::to_string(mode));
        // The call can succeed and still give no rule. For a module that is an error as well,
        // since the class would silently lack a condition.
        if (!rule)
            return Fail("category \"" + std::string(Attr(e, "name")) + "\" of mode " + std::to_string(mode) +
                        " selects no file");
        return 1;
    }

    KLT_ClsModule *m_module;
    std::string *m_error;
    // The place in the document that the parser has reached; Fail puts it in front of each reason.
    std::string m_path;
    std::vector<std::string> m_classNames;
    // The class and group counters also hand out ids, so they must not be lowered or reset during
    // a parse.
    unsigned m_classes = 0;
    unsigned m_groups = 0;
    unsigned m_rules = 0;
};

// A relative XDG_DATA_HOME is ignored and HOME is tried instead. With neither absolute the result
// is empty, and the callers then skip the user's folder.
std::string UserDataDir()
{
    const char *xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share";
    return "";
}

// Module names of the ".xml" files of an open folder, sorted; at most KLT_CLS_MODULE_MAX_FILES.
std::vector<std::string> ListModuleNames(int dirfd, const std::string &dir)
{
    std::vector<std::string> names;
    // Opens the folder a second time because closedir closes the descriptor it was given; dirfd
    // stays open for the caller. A negative dirfd leads to an empty list.
    int fd = dirfd < 0 ? -1 : openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd < 0 ? nullptr : fdopendir(fd);
    // A failed fdopendir doesn't take over the descriptor, so it has to be closed here.
    if (!d) {
        if (fd >= 0)
            close(fd);
        return names;
    }
    const size_t extLen = std::strlen(KLT_CLS_MODULE_EXT);
    unsigned seen = 0;
    while (dirent *entry = readdir(d)) {
        size_t n = std::strlen(entry->d_name);
        // "photos.xml" has 10 bytes and gives "photos". A file called just ".xml" has no name left
        // and is passed over, as are hidden files.
        if (n <= extLen || std::strcmp(entry->d_name + n - extLen, KLT_CLS_MODULE_EXT) != 0 || entry->d_name[0] == '.')
            continue;
        // Only files with the right ending count. The cut comes before the sort, so the order in
        // which the folder returns its entries decides which files are left out.
        if (++seen > KLT_CLS_MODULE_MAX_FILES) {
            KLT_REPORT(KLT_LOG_ERROR, "VRM_BuildClsModuleList: more than %u module files in %s; the others are left out",
                       KLT_CLS_MODULE_MAX_FILES, VRM_PrintableText(dir).c_str());
            break;
        }
        names.emplace_back(entry->d_name, n - extLen);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a module file or folder may be trusted: owned by the user or by root, and writable
// by no one else. A folder above the module folder that others may write keeps its entries
// nonetheless when it has the sticky bit (as /tmp): no one but their owners can replace them.
bool IsTrusted(const struct stat &st, bool above, const std::string &what, std::string *why)
{
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        *why = what + " is owned by another user (" + std::to_string(st.st_uid) + ")";
        return false;
    }
    // Mode 0755 passes and 0775 fails. Mode 1777 passes only with above set: in the module folder
    // itself others could still add files, sticky bit or not.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(above && (st.st_mode & S_ISVTX))) {
        *why = what + " is writable by group or others";
        return false;
    }
    return true;
}

// Serves the messages only, as the climb itself uses descriptors. "/a/b" gives "/a", and "/a"
// gives "/".
std::string ParentText(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A module folder opened for reading (-1 when it cannot be opened, with the reason), and in
// *why the reason it may not be trusted: it, or a folder above it up to the user's data folder
// (or up to "/" for a folder outside it), fails IsTrusted. The folders are judged by what the
// descriptor reaches, going up through "..", so a name swapped meanwhile changes nothing.
int OpenModuleDir(const std::string &dir, std::string *why)
{
    // A descriptor can come back together with a reason in *why, so a caller must test both, and
    // must close the descriptor either way.
    why->clear();
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::string("cannot open the folder: ") + std::strerror(errno);
        return -1;
    }
    struct stat top{}, root{};
    std::string data = UserDataDir();
    bool haveTop = !data.empty() && stat(data.c_str(), &top) == 0;
    if (stat("/", &root) != 0)
        root = {};
    // The climb closes its descriptor at each step, so it works on a duplicate and leaves fd open
    // for the caller.
    int cur = dup(fd);
    std::string text = dir;
    for (unsigned depth = 0; cur >= 0; ++depth) {
        struct stat st;
        if (fstat(cur, &st) != 0) {
            *why = std::string("cannot look at a folder above it: ") + std::strerror(errno);
            break;
        }
        // Judged before the test for the end of the climb, so the user's data folder and "/" are
        // themselves checked. Depth 0 is the module folder, which gets no allowance for the sticky
        // bit.
        if (!IsTrusted(st, depth > 0, depth == 0 ? "the folder" : "the folder " + VRM_PrintableText(text), why))
            break;
        // Folders are recognised by device and inode, not by name, so a different spelling of the
        // path or a link on the way doesn't matter. The bound on depth makes the loop end in any
        // case.
        if ((haveTop && st.st_dev == top.st_dev && st.st_ino == top.st_ino) ||
            (st.st_dev == root.st_dev && st.st_ino == root.st_ino) || depth >= 4096)
            break;
        // O_PATH needs no read permission on the folder above, and fstat is all that is asked of
        // it. The lookup starts from cur, so cur can be closed only afterwards.
        int up = openat(cur, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(cur);
        cur = up;
        text = ParentText(text);
        if (cur < 0)
            *why = std::string("cannot look at a folder above it: ") + std::strerror(errno);
    }
    if (cur >= 0)
        close(cur);
    return fd;
}

// Reads the module file name + ".xml" of an open, trusted folder.
int ReadModuleAt(int dirfd, const std::string &path, const char *name, KLT_ClsModule *module, std::string *error)
{
    std::string file = std::string(name) + KLT_CLS_MODULE_EXT;
    // O_NOFOLLOW makes a symbolic link fail with ELOOP. O_NONBLOCK keeps the open from waiting
    // when the name belongs to a pipe without a writer, which the test for a regular file then
    // turns away.
    int fd = openat(dirfd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *error = errno == ELOOP ? "a symbolic link is not read as a module" : std::string("cannot open: ") + std::strerror(errno);
        return 0;
    }
    struct stat st;
    // Looks at the open descriptor, not at the name, so the file that is judged is the one that is
    // read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = "not a regular file";
        return 0;
    }
    if (!IsTrusted(st, false, "the file", error)) {
        close(fd);
        return 0;
    }
    // Must come before the resize below, which allocates as many bytes as the file claims to have.
    if (static_cast<KLT_U64>(st.st_size) > KLT_CLS_MODULE_MAX_BYTES) {
        close(fd);
        *error = "larger than " + std::to_string(KLT_CLS_MODULE_MAX_BYTES) + " bytes";
        return 0;
    }
    std::string data;
    data.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        // A read may return less than asked or be interrupted by a signal, so it is repeated until
        // the expected size is reached. An early end means that the file shrank, and the size test
        // below refuses it.
        ssize_t n = read(fd, &data[got], data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    // A file that grew while being read is refused rather than cut.
    char extra;
    // With 100 bytes expected and read, one more readable byte shows that the file has grown.
    bool grown = got == data.size() && read(fd, &extra, 1) > 0;
    close(fd);
    if (got != data.size() || grown) {
        *error = "the file changed while it was read";
        return 0;
    }
    if (!VRM_ParseClsModule(data.data(), data.size(), name, module, error))
        return 0;
    // Set after the parse, because VRM_ParseClsModule begins by clearing the module.
    module->SetFileName(path.c_str());
    return 1;
}

// Takes over info and deletes it if the list refuses it, so the caller must not touch it after a
// 0. The id is the count before adding, which gives 0 to the first entry. A null info, from a
// failed allocation, also gives 0.
int AddInfo(KLT_ClsModuleList *list, KLT_ClsModuleInfo *info)
{
    if (!info)
        return 0;
    info->SetModuleId(list->Count());
    if (!list->AddItemToTail(info, info->GetModuleName())) {
        delete info;
        return 0;
    }
    return 1;
}

} // namespace

// Prepares names for log lines and messages: at most 300 bytes, with control bytes shown as "?",
// so a line break in a file name can't start a new log line. Bytes from 0x80 up are kept.
std::string VRM_PrintableText(const std::string &text)
{
    std::string out = text.substr(0, 300);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

std::string VRM_GetClsModuleUserDir()
{
    std::string data = UserDataDir();
    return data.empty() ? data : data + "/orvandi/plugins";
}

std::string VRM_GetClsModuleSystemDir()
{
    std::lock_guard<std::mutex> lock(g_dirLock);
    return g_systemDir.empty() ? std::string(ORV_INSTALL_PREFIX) + "/share/orvandi/plugins" : g_systemDir;
}

// Null or an empty string brings back the folder under the install prefix.
void VRM_SetClsModuleSystemDir(const char *dir)
{
    std::lock_guard<std::mutex> lock(g_dirLock);
    g_systemDir = dir ? dir : "";
}

// The name becomes part of a file path, hence no slash, no leading dot and no "..", not even
// inside as in "a..b". The built-in module's name is reserved, so no file can pose as it.
int VRM_IsClsModuleNameValid(const char *name)
{
    if (!name || !*name || name[0] == '.' || std::strlen(name) > kMaxNameBytes)
        return 0;
    if (std::strchr(name, '/') || std::strstr(name, "..") || std::strpbrk(name, "\t\r\n"))
        return 0;
    if (std::strcmp(name, KLT_DEFAULT_CLS_PLUGIN) == 0)
        return 0;
    return KLT_XmlExporter::IsWritableText(name);
}

// The module's name comes from the caller, not from the XML. Any failure leaves the module
// cleared, and the reason goes to error, or is dropped when error is null.
int VRM_ParseClsModule(const char *data, size_t size, const char *name, KLT_ClsModule *module, std::string *error)
{
    std::string scratch;
    std::string &err = error ? *error : scratch;
    err.clear();
    if (!module)
        return 0;
    module->ClearAll();
    if (!VRM_IsClsModuleNameValid(name)) {
        err = "invalid module name";
        return 0;
    }
    KLT_XmlLimits limits;
    limits.max_bytes = KLT_CLS_MODULE_MAX_BYTES;
    // The deepest document the parser accepts has the root, MAX groups, a class, MAX - 1 nested
    // <Rules> and one rule, which makes 2 * MAX + 2 levels. From MAX = 2 up this limit covers
    // that.
    limits.max_depth = 3 * KLT_CLS_MODULE_MAX_DEPTH;
    // The extra 1 is the root element.
    limits.max_elements = KLT_CLS_MODULE_MAX_RULES + KLT_CLS_MODULE_MAX_CLASSES + KLT_CLS_MODULE_MAX_GROUPS + 1;
    limits.max_attribute = 4096;
    limits.max_text = 4096;
    KLT_XmlElement *root = nullptr;
    KLT_XmlError xmlError;
    if (!KLT_XmlParse(data, size, &root, &xmlError, limits)) {
        err = xmlError.line ? "line " + std::to_string(xmlError.line) + ": " + xmlError.message : xmlError.message;
        return 0;
    }
    // Frees the element tree on each way out, so the module must not keep pointers into it.
    std::unique_ptr<KLT_XmlElement> owner(root);
    module->SetModuleName(name);
    module->SetModuleStatus(KLT_CLS_MODULE_READY);
    ModuleParser parser(module, &err);
    if (!parser.Parse(root)) {
        module->ClearAll();
        module->SetModuleStatus("");
        return 0;
    }
    return 1;
}

int VRM_ReadClsModuleFile(const char *path, const char *name, KLT_ClsModule *module, std::string *error)
{
    std::string scratch;
    std::string &err = error ? *error : scratch;
    if (!path || !module || !name) {
        err = "no file";
        return 0;
    }
    module->ClearAll();
    const std::string whole = path;
    const std::string file = std::string(name) + KLT_CLS_MODULE_EXT;
    // The path must end in a slash, the name and the extension. For "photos", "/p/photos.xml"
    // passes and "/p/myphotos.xml" fails, as the character before the match is not a slash.
    if (whole.size() <= file.size() || whole.compare(whole.size() - file.size(), file.size(), file) != 0 ||
        whole[whole.size() - file.size() - 1] != '/') {
        err = "the file is not named after the module";
        return 0;
    }
    const std::string dir = whole.substr(0, whole.size() - file.size() - 1);
    int dirfd = OpenModuleDir(dir.empty() ? "/" : dir, &err);
    if (dirfd < 0)
        return 0;
    // Text left in err by OpenModuleDir means that the folder failed its check; the file is then
    // not opened at all.
    int ok = err.empty() && ReadModuleAt(dirfd, whole, name, module, &err);
    close(dirfd);
    return ok;
}

int VRM_FindClsModuleFile(const char *name, std::string *path)
{
    if (!VRM_IsClsModuleNameValid(name) || !path)
        return 0;
    for (const std::string &dir : {VRM_GetClsModuleUserDir(), VRM_GetClsModuleSystemDir()}) {
        if (dir.empty())
            continue;
        std::string candidate = dir + "/" + name + KLT_CLS_MODULE_EXT;
        struct stat st;
        // lstat finds a symbolic link itself, even one that points nowhere. Such an entry in the
        // user's folder is thus returned and later refused, rather than passed over in favour of
        // the system file.
        if (lstat(candidate.c_str(), &st) == 0) {
            *path = candidate;
            return 1;
        }
    }
    return 0;
}

// Rebuilds the list from nothing. Files that fail are logged, and with with_faults set they also
// get an entry whose status holds the reason. A 0 after the start can leave the list partly
// filled, while a faulty file alone doesn't cause a 0.
int VRM_BuildClsModuleList(KLT_ClsModuleList *list, int with_faults)
{
    if (!list)
        return 0;
    list->ClearAll();
    {
        KLT_ClsModule builtin;
        if (!VRM_InitDefaultClsModule(&builtin))
            return 0;
        auto *info = new (std::nothrow) KLT_ClsModuleInfo(builtin);
        if (info) {
            info->SetIconName("plugin_16px.png");
            info->SetModuleStatus(KLT_CLS_MODULE_READY);
        }
        if (!AddInfo(list, info))
            return 0;
    }
    // Every name met, usable or not: a load takes the first file of a name (the user's).
    std::set<std::string> seen;
    for (const std::string &dir : {VRM_GetClsModuleUserDir(), VRM_GetClsModuleSystemDir()}) {
        if (dir.empty())
            continue;
        std::string untrusted;
        const int dirfd = OpenModuleDir(dir, &untrusted);
        // Closes the folder at the end of each round and on the early returns; the lambda skips a
        // descriptor that was never opened.
        std::unique_ptr<const int, void (*)(const int *)> closer(&dirfd, [](const int *fd) {
            if (*fd >= 0)
                close(*fd);
        });
        std::vector<std::string> names = ListModuleNames(dirfd, dir);
        for (const std::string &name : names) {
            std::string path = dir + "/" + name + KLT_CLS_MODULE_EXT;
            std::string why;
            KLT_ClsModule module;
            int ok = 0;
            // The order matters: a name enters seen before the folder's state is looked at, so a
            // file in a refused user folder still hides the system file of that name, just as
            // VRM_FindClsModuleFile would pick it.
            if (!VRM_IsClsModuleNameValid(name.c_str()))
                why = "invalid module name";
            else if (!seen.insert(name).second)
                why = "not used: a module of the same name comes first";
            else if (!untrusted.empty())
                why = untrusted;
            else
                ok = ReadModuleAt(dirfd, path, name.c_str(), &module, &why);
            if (!ok) {
                // The log level hangs on the words "not used" at the start of the reason set
                // above, so the two texts must be changed together.
                KLT_REPORT(why.rfind("not used", 0) == 0 ? KLT_LOG_INFO : KLT_LOG_ERROR,
                           "VRM_BuildClsModuleList: %s - %s", VRM_PrintableText(path).c_str(), why.c_str());
                if (!with_faults)
                    continue;
            }
            auto *info = new (std::nothrow) KLT_ClsModuleInfo(module);
            if (!info)
                return 0;
            // The module was never filled or was cleared by the failed read, so the name, path,
            // icon and status are set by hand.
            if (!ok) {
                // Names that cannot be shown whole stay out of the list's item names.
                info->SetModuleName(name.c_str());
                info->SetFileName(path.c_str());
                info->SetIconName("plugin_16px.png");
                info->SetModuleStatus(("Error: " + why).c_str());
                info->SetModuleId(list->Count());
                // The null item name keeps a faulty entry from being found under its name, and the
                // cast gives the null a definite pointer type.
                if (!list->AddItemToTail(info, static_cast<const char *>(nullptr))) {
                    delete info;
                    return 0;
                }
                continue;
            }
            if (!AddInfo(list, info))
                return 0;
        }
    }
    return 1;
}
