// Network dialogs of the Directories pane that are not built yet: each says so in the log and
// is treated as cancelled.
#include "KLT_SideBarDialogs.h"

#include "KLT_Report.h"

int KLT_RunNetEnumDlg(QWidget *, KLT_NetEnumManager *, int)
{
    KLT_REPORT(3, "KLT_NetEnumDlg: not available yet");
    return 0;
}

int KLT_RunSharesBrowseDlg(QWidget *, VRM_Config *, VRM_ConfigUser *, KLT_NetEnumManager *, KLT_List<KLT_U32> *)
{
    KLT_REPORT(3, "KLT_SharesBrowseDlg: not available yet");
    return 0;
}

int KLT_RunNetSharesDlg(QWidget *, KLT_NetEnumManager *, KLT_List<KLT_NetEnumShare *> *)
{
    KLT_REPORT(3, "KLT_NetSharesDlg: not available yet");
    return 0;
}

int KLT_RunNetEnumSharesDlg(QWidget *, const char *, KLT_U32 *, char *, KLT_U32)
{
    KLT_REPORT(3, "KLT_NetEnumSharesDlg: not available yet");
    return 0;
}

int KLT_RunNetServersDlg(QWidget *, KLT_NetEnumManager *, KLT_U32 *)
{
    KLT_REPORT(3, "KLT_NetServersDlg: not available yet");
    return 0;
}
