// One owner of scanned files inside a report view, with the view's totals for it.
#pragma once

#include "KLT_Object.h"
#include "KLT_Types.h"

class KLT_ConfigObj;

class KLT_SizeReportUser : public KLT_Object
{
public:
    // User and display name both get the name (cut to 259 bytes on a character boundary).
    explicit KLT_SizeReportUser(const char *user_name);
    ~KLT_SizeReportUser() override = default;

    // The user's form: "UserId", "UserName", "DisplayName", "Selected", "TotalFiles",
    // "TotalSpace", "SelectedFiles", "SelectedSpace". Always 1; a missing field keeps its value.
    int Serialize(KLT_ConfigObj *obj) const;
    int Deserialize(KLT_ConfigObj *obj);

    KLT_U32 GetUserId() const { return m_userId; }
    void SetUserId(KLT_U32 id) { m_userId = id; }
    const char *GetUserName() const { return m_userName; }
    void SetUserName(const char *name);
    const char *GetDisplayName() const { return m_displayName; }
    void SetDisplayName(const char *name);
    int GetSelected() const { return m_selected; }
    void SetSelected(int selected) { m_selected = selected; }
    KLT_U32 GetTotalFiles() const { return m_totalFiles; }
    void SetTotalFiles(KLT_U32 n) { m_totalFiles = n; }
    KLT_U64 GetTotalSpace() const { return m_totalSpace; }
    void SetTotalSpace(KLT_U64 n) { m_totalSpace = n; }
    KLT_U32 GetSelectedFiles() const { return m_selectedFiles; }
    void SetSelectedFiles(KLT_U32 n) { m_selectedFiles = n; }
    KLT_U64 GetSelectedSpace() const { return m_selectedSpace; }
    void SetSelectedSpace(KLT_U64 n) { m_selectedSpace = n; }

private:
    KLT_U32 m_userId = 0;
    char m_userName[260] = {};
    char m_displayName[260] = {};
    int m_selected = 1;
    KLT_U32 m_totalFiles = 0;
    KLT_U64 m_totalSpace = 0;
    KLT_U32 m_selectedFiles = 0;
    KLT_U64 m_selectedSpace = 0;
};
