/*
 * Writes a change report as comma-separated text: the title, one line per summary field, a count
 * line, then one line per change with description, amount and percentage. SaveReport opens the
 * output and lends it to the helpers through m_out, so they work only while it runs. Each helper
 * returns 0 on the first failed write, which ends the chain.
 */
#include "KLT_SizeChangeReportCsv.h"

#include "KLT_OutputFormat.h"
#include "KLT_ReportOutput.h"
#include "KLT_SizeChangeReport.h"

#include <algorithm>
#include <cinttypes>

namespace {

// A field whose commas are written as full stops (so "1,234" reads 1.234), quoted when it
// still needs it; a text of the report is guarded against formulas, a signed amount made here
// is not.
void AppendDotted(std::string &line, std::string text, bool from_report = true)
{
    // The commas go before the field is appended, so an amount such as 1,234 becomes 1.234 and no
    // longer needs quotes for its comma.
    std::replace(text.begin(), text.end(), ',', '.');
    if (from_report)
        KLT_AppendCsvField(line, text.c_str());
    else
        KLT_AppendCsvValue(line, text.c_str());
}

} // namespace

KLT_SizeChangeReportCsv::KLT_SizeChangeReportCsv(VRM_Config *config, VRM_ConfigUser *config_user,
                                                 KLT_ConfigObj *config_obj)
    : m_config(config), m_configUser(config_user), m_configObj(config_obj)
{
    m_nValid = 1;
}

int KLT_SizeChangeReportCsv::SaveReport(const KLT_SizeChangeReport *report, const char *path)
{
    KLT_ReportOutput out(m_config, "KLT_SizeChangeReportCsv::SaveReport");
    KLT_U32 error = 0;
    // The report is tested first, so a null one fails before any output is opened.
    if (!report || !out.Open(path, &error))
        return 0;
    m_out = &out;
    // Finish is reached only when every part was written. m_out is cleared afterwards because it
    // points to a local object.
    int ok = DoSaveReport(report) && out.Finish(&error);
    m_out = nullptr;
    return ok;
}

int KLT_SizeChangeReportCsv::DoSaveReport(const KLT_SizeChangeReport *report)
{
    const char *title = report->GetReportTitle();
    return AddHeader(title) && AddSummary(title, report->GetResults()) && AddChangeList(report);
}

// The title is not needed here; AddSummary writes it through AddTitle.
int KLT_SizeChangeReportCsv::AddHeader(const char *) { return m_out->WriteTextHead(); }

int KLT_SizeChangeReportCsv::AddTitle(const char *title)
{
    std::string line;
    KLT_AppendCsvField(line, title);
    return m_out->WriteString(line);
}

int KLT_SizeChangeReportCsv::AddSummary(const char *title, const KLT_ConfigObj *results)
{
    if (!AddTitle(title))
        return 0;
    std::string line;
    for (KLT_Field *field = results->GetHead(); field; field = field->GetNext()) {
        line.clear();
        KLT_AppendCsvField(line, field->GetName());
        line += ',';
        // A field without a value becomes an empty string, since a std::string cannot be built
        // from null.
        AppendDotted(line, field->GetValue() ? field->GetValue() : "");
        if (!m_out->WriteString(line))
            return 0;
    }
    return m_out->WriteString("");
}

int KLT_SizeChangeReportCsv::AddChangeList(const KLT_SizeChangeReport *report)
{
    // Written without field quoting, as the number and the fixed words contain no comma.
    if (!m_out->WriteStringEx("%" PRIu32 " Changes Detected", report->GetChangeCount()) || !m_out->WriteString(""))
        return 0;
    std::string line;
    for (auto *item = report->GetChangeList()->GetHead(); item; item = item->next) {
        const KLT_SizeChange *change = item->GetValue();
        line.clear();
        AppendDotted(line, change->BuildDescription());
        line += ',';
        // A negative amount starts with a minus sign, which a formula guard could take for a
        // formula, so the guard is left off here.
        AppendDotted(line, change->BuildChangeString(), false);
        line += ',';
        KLT_AppendCsvValue(line, change->BuildPercentString().c_str());
        if (!m_out->WriteString(line))
            return 0;
    }
    return 1;
}
