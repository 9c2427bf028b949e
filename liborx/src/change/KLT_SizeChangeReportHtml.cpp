/*
 * Writes a change report as an HTML page: the head, a summary table, a table of changes and the
 * tail. SaveReport owns the output and lends it to the helpers through m_out, which is set only
 * during the call. Rows are put together in a string and written one at a time, and a failed write
 * returns 0 through the whole chain.
 */
#include "KLT_SizeChangeReportHtml.h"

#include "KLT_OutputFormat.h"
#include "KLT_ReportOutput.h"
#include "KLT_SizeChangeReport.h"

#include <cinttypes>
#include <cstdio>

KLT_SizeChangeReportHtml::KLT_SizeChangeReportHtml(VRM_Config *config, VRM_ConfigUser *config_user,
                                                   KLT_ConfigObj *config_obj)
    : m_config(config), m_configUser(config_user), m_configObj(config_obj)
{
    m_nValid = 1;
}

int KLT_SizeChangeReportHtml::SaveReport(const KLT_SizeChangeReport *report, const char *path)
{
    KLT_ReportOutput out(m_config, "KLT_SizeChangeReportHtml::SaveReport");
    KLT_U32 error = 0;
    if (!report || !out.Open(path, &error))
        return 0;
    m_out = &out;
    // Finish is skipped when any part failed, and its own failure also makes the save fail.
    int ok = DoSaveReport(report) && out.Finish(&error);
    m_out = nullptr;
    return ok;
}

int KLT_SizeChangeReportHtml::DoSaveReport(const KLT_SizeChangeReport *report)
{
    const char *title = report->GetReportTitle();
    // The order is that of the page, and the tail is written only after both tables are closed.
    return AddHtmlHeader(title) && AddSummary(title, report->GetResults()) && AddChangeList(report) &&
           AddHtmlTailer();
}

int KLT_SizeChangeReportHtml::AddHtmlHeader(const char *title)
{
    return m_out->WriteHtmlHead(title, KLT_HTML_CHANGE, {"changes"});
}

int KLT_SizeChangeReportHtml::AddSummary(const char *title, const KLT_ConfigObj *results)
{
    if (!m_out->WriteHtmlCaption(title) || !m_out->OpenHtmlTable("summary"))
        return 0;
    // The number of fields is needed in advance, because the style of a cell is chosen from its
    // row and the total.
    KLT_U32 count = results->GetFieldCount(), row = 0;
    for (KLT_Field *field = results->GetHead(); field; field = field->GetNext(), ++row) {
        const char *style = KLT_ReportOutput::GetHtmlSummaryStyle(row, count);
        std::string line = "<tr><td";
        // Added straight after "<td", so a style that is not empty has to bring its own leading
        // space.
        line += style;
        line += '>';
        KLT_AppendHtmlString(line, field->GetName());
        line += "</td><td";
        line += style;
        line += '>';
        KLT_AppendHtmlString(line, field->GetValue());
        line += "</td></tr>";
        if (!m_out->WriteString(line))
            return 0;
    }
    return m_out->CloseHtmlTable();
}

int KLT_SizeChangeReportHtml::AddChangeList(const KLT_SizeChangeReport *report)
{
    char caption[64];
    // The longest caption has ten digits and 17 further characters, which fits well within the
    // buffer.
    std::snprintf(caption, sizeof caption, "%" PRIu32 " Changes Detected", report->GetChangeCount());
    if (!m_out->WriteHtmlCaption(caption) || !m_out->OpenHtmlTable("changes") ||
        !m_out->WriteString("<tr><th>Description</th><th width=100>Change</th><th width=100>Percent</th></tr>"))
        return 0;
    // Counts from 0 and is passed to GetHtmlRowClass before it is raised, so the first change is
    // row 0.
    KLT_U32 row = 0;
    std::string line;
    for (auto *item = report->GetChangeList()->GetHead(); item; item = item->next) {
        const KLT_SizeChange *change = item->GetValue();
        line = "<tr";
        line += KLT_ReportOutput::GetHtmlRowClass(row++);
        line += "><td>";
        // The texts go through KLT_AppendHtmlString instead of being added directly, since a path
        // may contain characters such as & that have a meaning in HTML.
        KLT_AppendHtmlString(line, change->BuildDescription().c_str());
        line += "</td><td>";
        KLT_AppendHtmlString(line, change->BuildChangeString().c_str());
        line += "</td><td>";
        KLT_AppendHtmlString(line, change->BuildPercentString().c_str());
        line += "</td></tr>";
        if (!m_out->WriteString(line))
            return 0;
    }
    // With no changes, the table is still written, with its heading row alone.
    return m_out->CloseHtmlTable();
}

int KLT_SizeChangeReportHtml::AddHtmlTailer() { return m_out->WriteHtmlTail(); }
