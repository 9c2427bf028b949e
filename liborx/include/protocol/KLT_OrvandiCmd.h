// Items of one command exchange, permissions of the command table and its look-up.
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_Types.h"

// Permissions that an account holds and a command needs (the command table names one each).
inline constexpr KLT_U32 KLT_PERM_READ = 0x1;
inline constexpr KLT_U32 KLT_PERM_STORE = 0x2;
inline constexpr KLT_U32 KLT_PERM_RUN = 0x4;
inline constexpr KLT_U32 KLT_PERM_ADMIN = 0x8;
inline constexpr KLT_U32 KLT_PERM_ALL = 0xF;

// Size of a text that a reply or a request carries (the terminator included).
inline constexpr KLT_U32 KLT_CMD_TEXT_SIZE = 260;

// A request item: a text, a 32-bit number or a lent object.
struct KLT_CmdIn
{
    enum Kind { IN_TEXT, IN_U32, IN_OBJ } kind;
    const char *name;
    const char *text;
    KLT_U32 u32;
    KLT_ConfigObj *obj;

    static KLT_CmdIn Text(const char *n, const char *t) { return {IN_TEXT, n, t, 0, nullptr}; }
    static KLT_CmdIn U32(const char *n, KLT_U32 v) { return {IN_U32, n, nullptr, v, nullptr}; }
    static KLT_CmdIn Obj(const char *n, KLT_ConfigObj *o) { return {IN_OBJ, n, nullptr, 0, o}; }
};

// A reply item and where it goes: KLT_U32*, KLT_U64*, a char buffer of KLT_CMD_TEXT_SIZE, or a
// KLT_ConfigObj** (on the server: the object that the engine handed out).
struct KLT_CmdOut
{
    enum Kind { U32, U64, TEXT, OBJ } kind;
    const char *name;
    void *ptr;
};

struct KLT_CmdInfo
{
    const char *name;
    KLT_U32 permission; // 0: allowed before log-on (LoginEx2 only)
    bool carries_object; // the request carries an object, which may be large (a report image)
};

// The command table in order; count KLT_ORVANDI_COMMAND_COUNT.
const KLT_CmdInfo *KLT_GetOrvandiCommands();
// The row of a command name; null when there is none.
const KLT_CmdInfo *KLT_FindOrvandiCommand(const char *name);
// Permission names ("read", "store", "run", "admin") separated by commas into bits; 0 on an
// unknown name.
int KLT_ParsePermissions(const char *text, KLT_U32 *bits);
