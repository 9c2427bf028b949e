// The generated command table and its look-ups.
#include "KLT_OrvandiCmd.h"

#include "KLT_OrvandiVirtual.h"

#include <cstring>
#include <string>

namespace {

const KLT_CmdInfo g_commands[] = {
#include "KLT_OrvandiCommandTable.inc"
};
// A table that gains or loses a row without the count being changed stops the build here.
static_assert(sizeof g_commands / sizeof g_commands[0] == KLT_ORVANDI_COMMAND_COUNT);

} // namespace

const KLT_CmdInfo *KLT_GetOrvandiCommands()
{
    return g_commands;
}

// Exact, case-sensitive search that returns the first match. The pointer leads into the static
// table, so the caller must not free it.
const KLT_CmdInfo *KLT_FindOrvandiCommand(const char *name)
{
    if (!name)
        return nullptr;
    for (const KLT_CmdInfo &c : g_commands)
        if (std::strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

int KLT_ParsePermissions(const char *text, KLT_U32 *bits)
{
    if (!text || !bits)
        return 0;
    KLT_U32 result = 0;
    std::string all(text);
    size_t pos = 0;
    // The <= lets an empty text or a trailing comma yield an empty word, which is refused.
    // "read,run" gives words at 0 and 5, then pos 9 ends the loop. Blanks are not trimmed, and
    // bits is written only when every word is known.
    while (pos <= all.size()) {
        size_t end = all.find(',', pos);
        if (end == std::string::npos)
            end = all.size();
        std::string word = all.substr(pos, end - pos);
        if (word == "read")
            result |= KLT_PERM_READ;
        else if (word == "store")
            result |= KLT_PERM_STORE;
        else if (word == "run")
            result |= KLT_PERM_RUN;
        else if (word == "admin" || word == "administer")
            result |= KLT_PERM_ADMIN;
        else if (word == "all")
            result |= KLT_PERM_ALL;
        else
            return 0;
        pos = end + 1;
    }
    *bits = result;
    return 1;
}
