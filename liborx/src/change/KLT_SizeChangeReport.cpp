/*
 * Holds the result of one comparison: the figures of both source reports, a list of name and value
 * fields for the summary, and the list of changes. The two-argument UpdateResults copies the
 * figures and then calls the other overload, which builds the summary fields from them. AddChange
 * appends the differences as they are found, and SaveReport passes the whole object to the writer
 * for the chosen format. The copies let the report be saved without the two source reports.
 */
#include "KLT_SizeChangeReport.h"

#include "KLT_Format.h"
#include "KLT_Report.h"
#include "KLT_SizeChangeReportCsv.h"
#include "KLT_SizeChangeReportExcel.h"
#include "KLT_SizeChangeReportHtml.h"
#include "KLT_SizeChangeReportPdf.h"
#include "KLT_SizeChangeReportText.h"
#include "KLT_SizeChangeReportXml.h"
#include "KLT_SizeReport.h"
#include "KLT_Text.h"
#include "KLT_TextTools.h"
#include "KLT_Time.h"
#include "VRM_Product.h"

#include <cinttypes>

KLT_SizeChangeReport::KLT_SizeChangeReport(VRM_Config *config, VRM_ConfigUser *config_user,
                                           KLT_ConfigObj *config_obj)
    : m_config(config), m_configUser(config_user), m_configObj(config_obj)
{
    KLT_StrCopy(m_reportTitle, "Disk Space Analysis Change Report", sizeof m_reportTitle);
    m_nValid = 1;
}

KLT_SizeChangeReport::~KLT_SizeChangeReport() { ClearAll(); }

void KLT_SizeChangeReport::SetReportTitle(const char *text)
{
    // A null text becomes an empty title, so the writers get a string in either case.
    KLT_StrCopy(m_reportTitle, text ? text : "", sizeof m_reportTitle);
}

void KLT_SizeChangeReport::SetCommandName(const char *text)
{
    KLT_StrCopy(m_commandName, text ? text : "", sizeof m_commandName);
}

int KLT_SizeChangeReport::ClearAll() { return m_changes.ClearAll(); }

int KLT_SizeChangeReport::UpdateResults(const KLT_SizeReport *report1, const KLT_SizeReport *report2)
{
    // Checked before anything is assigned, so a missing report leaves the earlier results as they
    // were.
    if (!report1 || !report2)
        return 0;
    m_compareTime = KLT_GetAbsTime();
    m_reportTime1 = report1->GetAbsTime();
    m_reportTime2 = report2->GetAbsTime();
    m_totalSpace1 = report1->GetTotalSpace();
    m_totalSpace2 = report2->GetTotalSpace();
    m_totalFiles1 = report1->GetTotalFiles();
    m_totalFiles2 = report2->GetTotalFiles();
    m_totalDirs1 = report1->GetTotalDirs();
    m_totalDirs2 = report2->GetTotalDirs();
    // The command, host, user and input texts come from the first report only. A name given
    // earlier through SetCommandName is replaced here.
    KLT_StrCopy(m_commandName, report1->GetCommandName(), sizeof m_commandName);
    KLT_StrCopy(m_hostName, report1->GetHostName(), sizeof m_hostName);
    KLT_StrCopy(m_userName, report1->GetUserName(), sizeof m_userName);
    KLT_StrCopy(m_inputDescription, report1->GetInputDescription(), sizeof m_inputDescription);
    tagKLT_DATE today{};
    KLT_GetCurrentDate(&today);
    VRM_BuildDateString(&today, 3, "/", m_date, sizeof m_date);
    KLT_GetTimeString(m_time, sizeof m_time);
    return UpdateResults();
}

int KLT_SizeChangeReport::UpdateResults()
{
    // Cleared first, so that a second call does not append the same fields again.
    m_results.Clear();
    char first[260], second[260], inputs[260];
    KLT_FormatAbsTime(m_reportTime1, first, sizeof first);
    KLT_FormatAbsTime(m_reportTime2, second, sizeof second);
    KLT_BuildShortName(m_inputDescription, 28, inputs, sizeof inputs);
    // The writers print the fields in the order they are added here. The chain stops at the first
    // failure, leaving the later fields out.
    int ok = m_results.AddField("First Report Date", first, 0) && m_results.AddField("Second Report Date", second, 0) &&
             m_results.AddField("Command Name", m_commandName, 0) && m_results.AddField("Host Name", m_hostName, 0) &&
             m_results.AddField("User Name", m_userName, 0) && m_results.AddField("Input Dirs", inputs, 0);
    return ok ? 1 : 0;
}

// Records one difference and returns 1 once it is complete. A null or empty name is accepted and
// leaves the change without one, as for the two totals that DoCompare adds.
int KLT_SizeChangeReport::AddChange(KLT_U32 type, const char *name, KLT_U64 value1, KLT_U64 value2)
{
    KLT_SizeChange *change = nullptr;
    if (!m_changes.AddChange(&change))
        return 0;
    change->SetChangeType(type);
    change->SetValue1(value1);
    change->SetValue2(value2);
    // Called after the type and both values are set, so they are in place when the percentage is
    // worked out.
    change->SetChangePercent(this);
    if (name && *name) {
        change->SetName(name);
        // A null name after SetName means the text was not stored, so the change just added is
        // removed again by its id.
        if (!change->GetName()) {
            // A change without its path is no record of it.
            m_changes.DeleteChange(change->GetChangeId());
            return 0;
        }
    }
    return 1;
}

int KLT_SizeChangeReport::SaveReport(KLT_U32 format, const char *path)
{
    // All six writers are constructed on each call, though the switch uses one; their constructors
    // open no file.
    KLT_SizeChangeReportHtml html(m_config, m_configUser, m_configObj);
    KLT_SizeChangeReportText text(m_config, m_configUser, m_configObj);
    KLT_SizeChangeReportCsv csv(m_config, m_configUser, m_configObj);
    KLT_SizeChangeReportXml xml(m_config, m_configUser, m_configObj);
    KLT_SizeChangeReportPdf pdf(m_config, m_configUser, m_configObj);
    KLT_SizeChangeReportExcel excel(m_config, m_configUser, m_configObj);
    switch (format) {
    case 0:
        return html.SaveReport(this, path);
    case 1:
        return text.SaveReport(this, path);
    case 2:
        return csv.SaveReport(this, path);
    case 5:
        return xml.SaveReport(this, path);
    case 6:
        return pdf.SaveReport(this, path);
    case 9:
        return excel.SaveReport(this, path);
    default:
        // Numbers without a case, such as 3 or 4, end here and no file is written.
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeReport::SaveReport: unsupported report format - %" PRIu32, format);
        return 0;
    }
}

int KLT_SizeChangeReport::Show() const
{
    // Runs in list order, which is the order in which the changes were added.
    for (auto *item = m_changes.GetHead(); item; item = item->next)
        item->GetValue()->Show();
    return 1;
}
