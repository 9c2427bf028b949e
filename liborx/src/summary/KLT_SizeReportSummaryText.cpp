/*
 * Writes a size report summary as plain text through m_out. Init opens the output and writes the
 * head, each Add method then writes one block, and Close finishes the output. A block is an
 * underlined title, rows of text and a closing empty line, and tables have a line of column
 * headings in between. A failed write ends its block with 0. Names go through Text, which pads
 * them to the widths used in the headings.
 */
#include "KLT_SizeReportSummaryText.h"

#include "KLT_SizeReport.h"
#include "KLT_SizeStats.h"
#include "KLT_SizeTree.h"
#include "KLT_SummaryText.h"

#include <cinttypes>

using namespace klt_summary;

namespace {

// A name on its line: invalid UTF-8 and control characters replaced, padded with blanks to
// `width` characters (a longer text pushes the rest of the line to the right).
std::string Text(const char *text, size_t width = 0)
{
    std::string out;
    KLT_AppendTextLine(out, text);
    // Counts characters instead of bytes by leaving out UTF-8 continuation bytes, whose top bits
    // are 10. A name of 5 characters in 6 bytes gets 7 blanks for width 12; printf padding would
    // count the bytes and give 6.
    size_t characters = 0;
    for (unsigned char c : out)
        if ((c & 0xC0) != 0x80)
            ++characters;
    // Without this test the unsigned subtraction would wrap to a huge number of blanks for a
    // longer text.
    if (characters < width)
        out.append(width - characters, ' ');
    return out;
}

} // namespace

KLT_SizeReportSummaryText::KLT_SizeReportSummaryText(VRM_Config *config, KLT_SizeConfigUser *user,
                                                     KLT_ConfigObj *object, KLT_Event *stop)
    : KLT_SizeReportSummary("KLT_SizeReportSummaryText", config, user, object, stop),
      m_out(config, "KLT_SizeReportSummaryText::Init")
{
}

KLT_SizeReportSummaryText::~KLT_SizeReportSummaryText() = default;

// The unnamed second argument is not used. OpenTextOutput names Init as the source of messages
// while it opens the file, so the class name is set again afterwards.
int KLT_SizeReportSummaryText::Init(const char *path, const char *, KLT_U32 chart_flags, KLT_U32 days)
{
    SetFlags(chart_flags, days);
    if (!OpenTextOutput(m_out, GetSource(), path, m_user))
        return 0;
    m_out.SetSource(GetSource());
    return m_out.WriteTextHead();
}

// Gives 1 when nothing is open, so it may follow an Init that opened no file.
int KLT_SizeReportSummaryText::Close()
{
    if (!m_out.IsOpen())
        return 1;
    m_out.SetSource(Where("Close").c_str());
    KLT_U32 error = 0;
    return m_out.Finish(&error);
}

int KLT_SizeReportSummaryText::AddTitle(const char *title)
{
    // The underline ends in an empty line.
    return m_out.WriteTextTitle(title) && m_out.WriteString("");
}

// Names are padded to 16 characters so that the colons line up; a name of 5 gets 11 blanks.
int KLT_SizeReportSummaryText::AddSummary(const char *caption, KLT_ConfigObj *fields)
{
    if (!AddTitle(caption))
        return 0;
    for (const auto &[name, value] : Fields(fields))
        if (!m_out.WriteStringEx("%s: %s", Text(name, 16).c_str(), Text(value).c_str()))
            return 0;
    return m_out.WriteString("");
}

// The widths 12, 20, 10, 12 and 12 appear in both the heading and the rows and have to be changed
// together. Names and dates are padded by Text, the numbers by printf.
int KLT_SizeReportSummaryText::AddHosts(const char *caption, KLT_SizeStats *stats)
{
    if (!AddTitle(caption) ||
        !m_out.WriteStringEx("%-12s %-20s %-10s %-12s %-12s %s", "Host Name", "Last Report", "Reports", "Total Files",
                             "Disk Space", "Disk Space Percent") ||
        !m_out.WriteString(""))
        return 0;
    for (auto *it = stats->GetHostList()->GetHead(); it; it = it->next) {
        const KLT_SizeStatsHost *host = it->GetValue();
        if (!m_out.WriteStringEx("%s %s %-10" PRIu32 " %-12s %-12s %.2f %c", Text(host->GetHostName(), 12).c_str(),
                                 Text(KLT_GetSummaryLastReport(host).c_str(), 20).c_str(), host->GetReportCount(),
                                 CountText(host->GetTotalFiles()).c_str(), SizeText(host->GetTotalSpace()).c_str(),
                                 KLT_GetPercent(host->GetTotalSpace(), stats->GetTotalSpace()), '%'))
            return 0;
    }
    return m_out.WriteString("");
}

int KLT_SizeReportSummaryText::AddReports(const char *caption, KLT_List<KLT_SizeReportInfo *> *reports)
{
    if (!AddTitle(caption) ||
        !m_out.WriteStringEx("%-10s %-8s %-20s %-16s %-12s %s", "Date", "Time", "Command Name", "Host Name",
                             "Total Files", "Disk Space") ||
        !m_out.WriteString(""))
        return 0;
    for (auto *it = reports->GetHead(); it; it = it->next) {
        const KLT_SizeReportInfo *info = it->GetValue();
        if (!m_out.WriteStringEx("%s %s %s %s %-12s %s", Text(info->GetDate(), 10).c_str(),
                                 Text(info->GetTime(), 8).c_str(),
                                 Text(ShortCommand(info->GetCommandName()).c_str(), 20).c_str(),
                                 Text(info->GetHostName(), 16).c_str(), CountText(info->GetTotalFiles()).c_str(),
                                 SizeText(info->GetTotalSpace()).c_str()))
            return 0;
    }
    return m_out.WriteString("");
}

int KLT_SizeReportSummaryText::AddSizeTree(KLT_SizeReport *report, KLT_SizeTree *tree, KLT_U32 count)
{
    std::string path = KLT_GetSummaryTreePath(tree);
    if (!AddTitle(path.empty() ? KLT_SUMMARY_TREE_CAPTION : path.c_str()) ||
        !m_out.WriteStringEx("%-40s %-12s %-12s %s", "Name", "File Count", "Disk Space", "Percent") ||
        !m_out.WriteString(""))
        return 0;
    for (const KLT_SummaryItem &item : KLT_CollectSummaryItems(report, tree, count, KLT_SUMMARY_EXAMINE))
        if (!m_out.WriteStringEx("%s %-12" PRIu32 " %-12s %s", Text(item.item->GetName(), 40).c_str(), item.files,
                                 SizeText(item.space).c_str(), PercentText(item.share).c_str()))
            return 0;
    return m_out.WriteString("");
}

// Writes the pie as a table. KLT_BuildSummaryPie supplies the rows and one collected remainder,
// and missing or empty values write nothing and count as success.
int KLT_SizeReportSummaryText::AddPieChart(const char *caption, KLT_U32 units, KLT_SummaryValues *values)
{
    if (!values || !values->Count())
        return 1;
    KLT_SummaryPie pie;
    KLT_BuildSummaryPie(values, &pie);
    const char *what = units == KLT_SUMMARY_UNITS_SPACE ? "Disk Space" : "File Count";
    // Shared by the single rows and the remainder so that both get the same layout. Space is shown
    // as a size, other units as a count.
    auto row = [&](const std::string &name, KLT_U64 v, double share) {
        std::string value = units == KLT_SUMMARY_UNITS_SPACE ? SizeText(v) : CountText(v);
        return m_out.WriteStringEx("%s %-12s %.2f %c", Text(name.c_str(), 40).c_str(), value.c_str(), share, '%');
    };
    if (!AddTitle(caption) || !m_out.WriteStringEx("%-40s %-12s %s %c", "Category", what, what, '%') ||
        !m_out.WriteString(""))
        return 0;
    for (const KLT_SummaryPieRow &r : pie.rows)
        if (!row(r.name, r.value, r.share))
            return 0;
    // The remainder comes last, and only when at least one category was collected into it.
    if (pie.othersCount && !row(pie.GetOthersName(), pie.othersValue, pie.othersShare))
        return 0;
    return m_out.WriteString("");
}
