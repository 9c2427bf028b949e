// The file-manager action "Analyze Disk Space ..." on directories: a desktop entry under
// $XDG_DATA_HOME/applications (or ~/.local/share/applications) whose Exec line starts this
// program with "--analyze" and the chosen directories. Per user; no root needed.
#pragma once

#include "KLT_Types.h"

#include <string>

// The directory cannot be written (or the entry cannot be removed from it).
inline constexpr KLT_U32 VRM_ERR_SHELLEXT_DENIED = 100109;
// Removal: no entry was registered.
inline constexpr KLT_U32 VRM_ERR_SHELLEXT_MISSING = 100113;

// Writes the entry (atomically). root_dir: the installation's data directory (its icon, when
// there is one); menu_text: the action's name; verb: the action's id. 1, or 0 with *error.
int VRM_RegisterShellExtension(KLT_U32 product_type, const char *root_dir, const char *menu_text, const char *verb,
                               KLT_U32 *error);
// Removes the entry. 1, or 0 with *error (VRM_ERR_SHELLEXT_MISSING when there was none).
int VRM_UnregisterShellExtension(KLT_U32 product_type, KLT_U32 *error);
// The entry's path for the product.
std::string VRM_GetShellExtensionPath(KLT_U32 product_type);
// One argument of an Exec line, quoted by the Desktop Entry rules and escaped for the file's
// string values; "" when the text holds a control character (it cannot be passed).
std::string VRM_QuoteDesktopExecArg(const std::string &text);
