/*
 * Writes a size report summary as XML through m_out. Init opens the output and writes the head,
 * each Add method writes one complete element with its children, and Close adds the tail before it
 * finishes the output. Names and other texts pass through Xml before they are joined to the
 * markup. A method that fails midway leaves its element open in the pending output.
 */
#include "KLT_SizeReportSummaryXml.h"

#include "KLT_SizeReport.h"
#include "KLT_SizeStats.h"
#include "KLT_SizeTree.h"
#include "KLT_SummaryText.h"

#include <cinttypes>

using namespace klt_summary;

namespace {

// Serves element content as well as attribute values, and those stand in single quotes here, so an
// apostrophe in a name matters as much as an ampersand.
std::string Xml(const char *text)
{
    std::string out;
    KLT_AppendXmlString(out, text);
    return out;
}

} // namespace

KLT_SizeReportSummaryXml::KLT_SizeReportSummaryXml(VRM_Config *config, KLT_SizeConfigUser *user,
                                                   KLT_ConfigObj *object, KLT_Event *stop)
    : KLT_SizeReportSummary("KLT_SizeReportSummaryXml", config, user, object, stop),
      m_out(config, "KLT_SizeReportSummaryXml::Init")
{
}

KLT_SizeReportSummaryXml::~KLT_SizeReportSummaryXml() = default;

// Opens the output directly and not through OpenTextOutput, so the user's option for a UTF-8
// header has no effect on XML. The source is set to Init for messages about opening and to the
// class name for later ones.
int KLT_SizeReportSummaryXml::Init(const char *path, const char *, KLT_U32 chart_flags, KLT_U32 days)
{
    SetFlags(chart_flags, days);
    m_out.SetSource(Where("Init").c_str());
    KLT_U32 error = 0;
    if (!m_out.Open(path, &error))
        return 0;
    m_out.SetSource(GetSource());
    return m_out.WriteXmlHead();
}

int KLT_SizeReportSummaryXml::Close()
{
    if (!m_out.IsOpen())
        return 1;
    m_out.SetSource(Where("Close").c_str());
    KLT_U32 error = 0;
    // The tail closes the document, so it has to be written before Finish. If that fails the
    // output is discarded, and no document without its end is kept.
    if (!m_out.WriteXmlTail()) {
        m_out.Discard();
        return 0;
    }
    return m_out.Finish(&error);
}

int KLT_SizeReportSummaryXml::AddSummary(const char *caption, KLT_ConfigObj *fields)
{
    if (!m_out.WriteString("<summary>") || !m_out.WriteString("\t<title>" + Xml(caption) + "</title>"))
        return 0;
    for (const auto &[name, value] : Fields(fields)) {
        // A field name may hold blanks or other characters that XML forbids in element names, so
        // it is converted first. The result is kept in a variable to make the start and end tags
        // match.
        std::string element = KLT_MakeXmlElementName(name);
        if (!m_out.WriteString("\t<" + element + ">" + Xml(value) + "</" + element + ">"))
            return 0;
    }
    return m_out.WriteString("</summary>\n");
}

int KLT_SizeReportSummaryXml::AddHosts(const char *, KLT_SizeStats *stats)
{
    if (!m_out.WriteString("<servers>"))
        return 0;
    for (auto *it = stats->GetHostList()->GetHead(); it; it = it->next) {
        const KLT_SizeStatsHost *host = it->GetValue();
        // Only numbers and fixed words go through the format. Names are appended afterwards, so a
        // percent sign in a host name is never read as a format. Space is given in plain bytes,
        // not as a size text.
        std::string line = KLT_FormatText(
            "\t<server reports='%" PRIu32 "' total-files='%" PRIu32 "' disk-space='%" PRIu64
            "' disk-space-percent='%.2f' last-report='",
            host->GetReportCount(), host->GetTotalFiles(), host->GetTotalSpace(),
            KLT_GetPercent(host->GetTotalSpace(), stats->GetTotalSpace()));
        line += Xml(KLT_GetSummaryLastReport(host).c_str()) + "'>" + Xml(host->GetHostName()) + "</server>";
        if (!m_out.WriteString(line))
            return 0;
    }
    return m_out.WriteString("</servers>\n");
}

// The command name is written in full here, while the text and PDF tables shorten it.
int KLT_SizeReportSummaryXml::AddReports(const char *, KLT_List<KLT_SizeReportInfo *> *reports)
{
    if (!m_out.WriteString("<reports>"))
        return 0;
    for (auto *it = reports->GetHead(); it; it = it->next) {
        const KLT_SizeReportInfo *info = it->GetValue();
        std::string line = "\t<report date='" + Xml(info->GetDate()) + "' time='" + Xml(info->GetTime()) +
                           "' server='" + Xml(info->GetHostName()) +
                           KLT_FormatText("' total-files='%" PRIu32 "' disk-space='%" PRIu64 "'>",
                                          info->GetTotalFiles(), info->GetTotalSpace()) +
                           Xml(info->GetCommandName()) + "</report>";
        if (!m_out.WriteString(line))
            return 0;
    }
    return m_out.WriteString("</reports>\n");
}

// The listed directory and its sub-directories share the element name dir: the outer one carries
// the path, which is left out when empty, and the inner ones carry totals.
int KLT_SizeReportSummaryXml::AddSizeTree(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 count)
{
    std::string path = KLT_GetSummaryTreePath(tree);
    if (!m_out.WriteString(path.empty() ? std::string("<dir>") : "<dir path='" + Xml(path.c_str()) + "'>"))
        return 0;
    for (const KLT_SummaryItem &item : KLT_CollectSummaryItems(report, tree, count, KLT_SUMMARY_EXAMINE)) {
        const char *element = item.directory ? "dir" : "file";
        std::string line = KLT_FormatText("\t<%s files='%" PRIu32 "' size='%" PRIu64 "' percent='%.2f'>", element,
                                          item.files, item.space, item.share) +
                           Xml(item.item->GetName()) + "</" + element + ">";
        if (!m_out.WriteString(line))
            return 0;
    }
    return m_out.WriteString("</dir>\n");
}

// Returns before anything is written when there are no values, so no empty categories element
// appears.
int KLT_SizeReportSummaryXml::AddPieChart(const char *caption, KLT_U32 units, KLT_SummaryValues *values)
{
    if (!values || !values->Count())
        return 1;
    KLT_SummaryPie pie;
    KLT_BuildSummaryPie(values, &pie);
    // The units choose the attribute name: a value of 500 out of 2000 gives disk-space='500'
    // percent='25.00' for space, and file-count='500' otherwise.
    const char *attribute = units == KLT_SUMMARY_UNITS_SPACE ? "disk-space" : "file-count";
    auto row = [&](const std::string &name, KLT_U64 v, double share) {
        return m_out.WriteString(
            KLT_FormatText("\t<category %s='%" PRIu64 "' percent='%.2f'>", attribute, v, share) + Xml(name.c_str()) +
            "</category>");
    };
    if (!m_out.WriteString("<categories title='" + Xml(caption) + "'>"))
        return 0;
    for (const KLT_SummaryPieRow &r : pie.rows)
        if (!row(r.name, r.value, r.share))
            return 0;
    if (pie.othersCount && !row(pie.GetOthersName(), pie.othersValue, pie.othersShare))
        return 0;
    return m_out.WriteString("</categories>\n");
}
