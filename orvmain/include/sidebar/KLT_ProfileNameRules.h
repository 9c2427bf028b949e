// The rules a new profile name must pass (add, copy, rename), checked in order; the first that
// fails names the message box to show.
#pragma once

#include "KLT_Types.h"

#include <QMessageBox>

class KLT_SizeCommandList;

enum class KLT_ProfileNameOp
{
    Add,
    Copy,
    Rename
};

struct KLT_ProfileNameVerdict
{
    int accepted;          // 1: the name passes
    QMessageBox::Icon icon; // of the box to show when it does not
    const char *text;      // the box's text (null when accepted)
};

// Entry dialog of an operation: title, label and longest name in characters.
const char *KLT_GetProfileNameTitle(KLT_ProfileNameOp op);
const char *KLT_GetProfileNameLabel(KLT_ProfileNameOp op);
KLT_U32 KLT_GetProfileNameMaxLength(KLT_ProfileNameOp op);

// old_name: the profile's name for copy and rename (ignored for add).
KLT_ProfileNameVerdict KLT_CheckProfileName(KLT_ProfileNameOp op, const char *name, const char *old_name,
                                            const KLT_SizeCommandList *profiles);

// The text shown and logged for a name that is not a valid file name.
extern const char *const KLT_PROFILE_NAME_SPECIAL_TEXT;
