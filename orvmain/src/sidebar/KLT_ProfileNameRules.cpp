/*
 * Supplies the texts, length limits and checks for adding, copying and renaming a profile. The
 * check tests for an empty name, an unchanged name, a name in use and special characters, in that
 * order, and stops at the first failure. Its verdict carries an accept flag, a message box icon
 * and the text to show.
 */
#include "KLT_ProfileNameRules.h"

#include "KLT_SizeCommand.h"
#include "KLT_TextTools.h"

#include <cstring>

const char *const KLT_PROFILE_NAME_SPECIAL_TEXT =
    "The specified profile name contains one\nor more special characters: '\\/.:*?<>\"'.\n";

const char *KLT_GetProfileNameTitle(KLT_ProfileNameOp op)
{
    switch (op) {
    case KLT_ProfileNameOp::Add:
        return "Add File Classification Profile";
    case KLT_ProfileNameOp::Copy:
        return "Copy Profile";
    default:
        return "Rename Profile";
    }
}

const char *KLT_GetProfileNameLabel(KLT_ProfileNameOp op)
{
    return op == KLT_ProfileNameOp::Add ? "Profile Name:" : "New Profile Name:";
}

// A profile name holds at most 259 characters, so rename takes no more.
KLT_U32 KLT_GetProfileNameMaxLength(KLT_ProfileNameOp op)
{
    return op == KLT_ProfileNameOp::Rename ? 259 : 130;
}

KLT_ProfileNameVerdict KLT_CheckProfileName(KLT_ProfileNameOp op, const char *name, const char *old_name,
                                            const KLT_SizeCommandList *profiles)
{
    const bool add = op == KLT_ProfileNameOp::Add;
    if (!name || !*name)
        return {0, add ? QMessageBox::Warning : QMessageBox::Information,
                add ? "The profile name is empty." : "Profile name is missing"};
    // Tested before the lookup, because a profile's old name is itself in use and would be
    // reported as a clash. The comparison is case-sensitive, so a change of case alone passes this
    // test.
    if (!add && old_name && std::strcmp(name, old_name) == 0)
        return {0, QMessageBox::Information,
                "The new profile name is identical to the old one.\nEnter a different profile name."};
    // Without a list the uniqueness test is skipped.
    if (profiles && profiles->IsCommandExists(name))
        return {0, add ? QMessageBox::Warning : QMessageBox::Information,
                add ? "The specified profile name is already in use."
                    : "The specified profile name already exists.\nEnter a unique profile name."};
    if (!KLT_ValidateFileName(name))
        return {0, QMessageBox::Information, KLT_PROFILE_NAME_SPECIAL_TEXT};
    // An accepted name has a null text, so the flag must be checked before the text is used.
    return {1, QMessageBox::NoIcon, nullptr};
}
