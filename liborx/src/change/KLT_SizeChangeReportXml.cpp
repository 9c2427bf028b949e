/*
 * Writes a change report as XML: a summary element with the title and one child per field, then a
 * changes element with one child per change. SaveReport lends its local output to the helpers
 * through m_out and calls Finish only if all of them succeed. AddHeader and WriteXmlTail enclose
 * the two blocks, so both are needed for a complete document.
 */
#include "KLT_SizeChangeReportXml.h"

#include "KLT_OutputFormat.h"
#include "KLT_ReportOutput.h"
#include "KLT_SizeChangeReport.h"

KLT_SizeChangeReportXml::KLT_SizeChangeReportXml(VRM_Config *config, VRM_ConfigUser *config_user,
                                                 KLT_ConfigObj *config_obj)
    : m_config(config), m_configUser(config_user), m_configObj(config_obj)
{
    m_nValid = 1;
}

int KLT_SizeChangeReportXml::SaveReport(const KLT_SizeChangeReport *report, const char *path)
{
    KLT_ReportOutput out(m_config, "KLT_SizeChangeReportXml::SaveReport");
    KLT_U32 error = 0;
    if (!report || !out.Open(path, &error))
        return 0;
    m_out = &out;
    int ok = DoSaveReport(report) && out.Finish(&error);
    m_out = nullptr;
    return ok;
}

int KLT_SizeChangeReportXml::DoSaveReport(const KLT_SizeChangeReport *report)
{
    const char *title = report->GetReportTitle();
    // The tail comes last in the chain, after both blocks have written their closing tags.
    return AddHeader(title) && AddSummary(title, report->GetResults()) && AddChangeList(report) &&
           m_out->WriteXmlTail();
}

int KLT_SizeChangeReportXml::AddHeader(const char *) { return m_out->WriteXmlHead(); }

int KLT_SizeChangeReportXml::AddSummary(const char *title, const KLT_ConfigObj *results)
{
    std::string line = "\t<title>";
    KLT_AppendXmlString(line, title);
    line += "</title>";
    if (!m_out->WriteString("<summary>") || !m_out->WriteString(line))
        return 0;
    for (KLT_Field *field = results->GetHead(); field; field = field->GetNext()) {
        // The element is named after the field. An XML name may not contain a space, so a field
        // such as "Host Name" cannot be used as it stands. The same string goes into the opening
        // and closing tags, which must match.
        std::string element = KLT_MakeXmlElementName(field->GetName());
        line = "\t<" + element + ">";
        KLT_AppendXmlString(line, field->GetValue());
        line += "</" + element + ">";
        if (!m_out->WriteString(line))
            return 0;
    }
    return m_out->WriteString("</summary>") && m_out->WriteString("");
}

int KLT_SizeChangeReportXml::AddChangeList(const KLT_SizeChangeReport *report)
{
    if (!m_out->WriteString("<changes>"))
        return 0;
    std::string line;
    for (auto *item = report->GetChangeList()->GetHead(); item; item = item->next) {
        const KLT_SizeChange *change = item->GetValue();
        // The amount and percentage are attributes in single quotes, so they go through
        // KLT_AppendXmlString; a bare apostrophe would end the value early.
        line = "\t<change amount='";
        KLT_AppendXmlString(line, change->BuildChangeString().c_str());
        line += "' percent='";
        KLT_AppendXmlString(line, change->BuildPercentString().c_str());
        line += "'>";
        // The description is the element's content, where a path containing & or < would break the
        // document if added as it is.
        KLT_AppendXmlString(line, change->BuildDescription().c_str());
        line += "</change>";
        if (!m_out->WriteString(line))
            return 0;
    }
    // A report without changes gives an empty changes element, not a missing one.
    return m_out->WriteString("</changes>");
}
