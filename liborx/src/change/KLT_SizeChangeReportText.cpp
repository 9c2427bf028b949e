/*
 * Writes a change report as plain text in columns: the title, the summary as "name: value" lines,
 * a count line, then one line per change. SaveReport owns the output and lends it to the helpers
 * through m_out for the length of the call. A failed write stops the chain, and Finish is then not
 * called.
 */
#include "KLT_SizeChangeReportText.h"

#include "KLT_OutputFormat.h"
#include "KLT_ReportOutput.h"
#include "KLT_SizeChangeReport.h"

#include <cinttypes>

KLT_SizeChangeReportText::KLT_SizeChangeReportText(VRM_Config *config, VRM_ConfigUser *config_user,
                                                   KLT_ConfigObj *config_obj)
    : m_config(config), m_configUser(config_user), m_configObj(config_obj)
{
    m_nValid = 1;
}

int KLT_SizeChangeReportText::SaveReport(const KLT_SizeChangeReport *report, const char *path)
{
    KLT_ReportOutput out(m_config, "KLT_SizeChangeReportText::SaveReport");
    KLT_U32 error = 0;
    // A null report is refused before the output is opened.
    if (!report || !out.Open(path, &error))
        return 0;
    m_out = &out;
    int ok = DoSaveReport(report) && out.Finish(&error);
    m_out = nullptr;
    return ok;
}

int KLT_SizeChangeReportText::DoSaveReport(const KLT_SizeChangeReport *report)
{
    const char *title = report->GetReportTitle();
    // The parts are written in reading order, each starting only if the one before it succeeded.
    return AddHeader(title) && AddSummary(title, report->GetResults()) && AddChangeList(report);
}

// Takes the title to match the call but leaves it to AddTitle.
int KLT_SizeChangeReportText::AddHeader(const char *) { return m_out->WriteTextHead(); }

int KLT_SizeChangeReportText::AddTitle(const char *title)
{
    return m_out->WriteTextTitle(title) && m_out->WriteString("");
}

int KLT_SizeChangeReportText::AddSummary(const char *title, const KLT_ConfigObj *results)
{
    if (!AddTitle(title))
        return 0;
    std::string line;
    for (KLT_Field *field = results->GetHead(); field; field = field->GetNext()) {
        // One string is reused for all lines, so it must be emptied before each field.
        line.clear();
        KLT_ReportOutput::AppendTextColumn(line, field->GetName(), 16);
        line += ": ";
        KLT_AppendTextLine(line, field->GetValue());
        if (!m_out->WriteString(line))
            return 0;
    }
    // The blank line sets the summary apart from the count line that follows.
    return m_out->WriteString("");
}

int KLT_SizeChangeReportText::AddChangeList(const KLT_SizeChangeReport *report)
{
    if (!m_out->WriteStringEx("%" PRIu32 " Changes Detected", report->GetChangeCount()) || !m_out->WriteString(""))
        return 0;
    std::string line;
    for (auto *item = report->GetChangeList()->GetHead(); item; item = item->next) {
        const KLT_SizeChange *change = item->GetValue();
        line.clear();
        // The columns are 64 and 20 characters wide with a space after each. When both texts fit,
        // the percentage starts after 64 + 1 + 20 + 1 = 86 characters.
        KLT_ReportOutput::AppendTextColumn(line, change->BuildDescription().c_str(), 64);
        line += ' ';
        KLT_ReportOutput::AppendTextColumn(line, change->BuildChangeString().c_str(), 20);
        line += ' ';
        // The last text needs no column width, as nothing follows it on the line.
        KLT_AppendTextLine(line, change->BuildPercentString().c_str());
        if (!m_out->WriteString(line))
            return 0;
    }
    return 1;
}
