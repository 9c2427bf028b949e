// The built-in "Default File Classification Plugin": file-type categories by extension.
#pragma once

#include "KLT_Types.h"

inline constexpr const char *KLT_DEFAULT_CLS_PLUGIN = "Default File Classification Plugin";
// The category of files whose extension no other category lists.
inline constexpr const char *KLT_OTHER_FILES_CATEGORY = "Other Files";

// The category of a file extension (without the dot, any case); KLT_OTHER_FILES_CATEGORY for
// an unknown or empty extension. The text lives as long as the program.
const char *VRM_GetFileTypeCategory(const char *ext);

// The categories in display order, "Other Files" last.
KLT_U32 VRM_GetFileTypeCategoryCount();
const char *VRM_GetFileTypeCategoryName(KLT_U32 index);
