// Declarative classification modules: XML files of groups and classes whose rules are built
// through the rule factory (docs/classification-modules.md). Nothing is executed and nothing
// is read by a path that a configuration names: a module is found by its name in two fixed
// directories, the user's first:
//   $XDG_DATA_HOME/orvandi/plugins (else ~/.local/share/orvandi/plugins)
//   <install prefix>/share/orvandi/plugins
// The module name is the file name without ".xml".
#pragma once

#include "KLT_ClsModule.h"

#include <cstddef>
#include <string>

inline constexpr const char *KLT_CLS_MODULE_EXT = ".xml";
inline constexpr size_t KLT_CLS_MODULE_MAX_BYTES = 1u << 20;   // one module file
inline constexpr unsigned KLT_CLS_MODULE_MAX_FILES = 256;      // files looked at per directory
inline constexpr unsigned KLT_CLS_MODULE_MAX_CLASSES = 1000;   // classes of one module
inline constexpr unsigned KLT_CLS_MODULE_MAX_GROUPS = 1000;    // groups of one module
inline constexpr unsigned KLT_CLS_MODULE_MAX_RULES = KLT_RULES_MAX_COUNT; // rules of one module
inline constexpr unsigned KLT_CLS_MODULE_MAX_DEPTH = KLT_RULES_MAX_DEPTH; // nested groups, nested rule lists

// The user's and the system's module directories ("" when no home is known).
std::string VRM_GetClsModuleUserDir();
std::string VRM_GetClsModuleSystemDir();
// Test hook: another system directory (null restores the default).
void VRM_SetClsModuleSystemDir(const char *dir);

// 1 when the text can name a module file: 1 to 200 bytes of printable UTF-8, no "/", no "..",
// no leading "." and not the built-in plug-in's name.
int VRM_IsClsModuleNameValid(const char *name);

// Builds the module from the text of a module file; the module is cleared first. 0 with the
// reason (line or element path) in *error, the module then empty.
int VRM_ParseClsModule(const char *data, size_t size, const char *name, KLT_ClsModule *module, std::string *error);
// Reads a module file: a regular file (a symbolic link is refused) of at most
// KLT_CLS_MODULE_MAX_BYTES. The module gets the file's path as its file name.
int VRM_ReadClsModuleFile(const char *path, const char *name, KLT_ClsModule *module, std::string *error);
// The file of a module name in the fixed directories; 0 when the name is invalid or no file
// has it.
int VRM_FindClsModuleFile(const char *name, std::string *path);

// A text for a log line: control characters shown as "?", at most 300 bytes.
std::string VRM_PrintableText(const std::string &text);

// Fills the list with the plug-ins a user can choose: the built-in plug-in first, then the
// module files of the user's directory and of the system directory, each sorted by name; a
// name met again later is left out. With with_faults, files that cannot be used are listed
// too, their status naming the fault; without it they are only logged. The list is cleared
// first; items are named by the module names. 0 when memory runs out.
int VRM_BuildClsModuleList(KLT_ClsModuleList *list, int with_faults);
// The status text of a usable module.
inline constexpr const char *KLT_CLS_MODULE_READY = "Ready";
