/*
 * Works on the summary part of a size report: copies it, takes it over from a full report, puts
 * its status into words and compares two summaries. Taking over a report keeps the identity of the
 * receiving record, so id, command and file name survive. The two comparisons differ in scope: one
 * asks whether the same input was processed, the other whether the records agree field by field.
 */
#include "KLT_SizeReportInfo.h"

#include "KLT_SizeReport.h"

#include <cstring>
#include <new>

// The caller owns the copy; null comes back when the memory for it can't be had.
KLT_SizeReportInfo *KLT_SizeReportInfo::Clone() const
{
    return new (std::nothrow) KLT_SizeReportInfo(*this);
}

int KLT_SizeReportInfo::SetReportData(const KLT_SizeReport *report)
{
    if (!report)
        return 0;
    // Saved first because the assignment below overwrites the whole record, these three fields
    // included.
    KLT_U32 id = m_reportId;
    KLT_U32 command = m_commandId;
    char file[sizeof m_fileName];
    std::memcpy(file, m_fileName, sizeof file);
    *this = static_cast<const KLT_SizeReportInfo &>(*report);
    m_reportId = id;
    m_commandId = command;
    std::memcpy(m_fileName, file, sizeof file);
    return 1;
}

// The first argument is ignored. A code without a case, such as 4, still succeeds and gives
// "Unknown"; only a missing or zero-sized buffer returns 0.
int KLT_SizeReportInfo::BuildStatusString(const char *, char *buffer, KLT_U32 size) const
{
    if (!buffer || size == 0)
        return 0;
    const char *text;
    switch (m_reportStatus) {
    case 0:
        text = "Aborted";
        break;
    case 1:
        text = "Completed";
        break;
    case 2:
        text = "Completed With Errors";
        break;
    case 3:
        text = "Canceled";
        break;
    case 11:
        text = "Running";
        break;
    default:
        text = "Unknown";
        break;
    }
    KLT_StrCopy(buffer, text, size);
    return 1;
}

int KLT_SizeReportInfo::IsSameDataProcessed(const KLT_SizeReportInfo *other) const
{
    if (!other)
        return 0;
    return std::strcmp(m_hostName, other->m_hostName) == 0 && std::strcmp(m_label, other->m_label) == 0 &&
                   std::strcmp(m_inputSignature, other->m_inputSignature) == 0
               ? 1
               : 0;
}

bool KLT_SizeReportInfo::IsSameRecord(const KLT_SizeReportInfo &o) const
{
    // Compares up to the terminator, so bytes left behind it in a buffer make no difference.
    auto same = [](const char *a, const char *b) { return std::strcmp(a, b) == 0; };
    return m_reportId == o.m_reportId && m_commandId == o.m_commandId && m_reportStatus == o.m_reportStatus &&
           m_absTime == o.m_absTime && same(m_fileName, o.m_fileName) && same(m_date, o.m_date) &&
           same(m_time, o.m_time) && same(m_hostName, o.m_hostName) && same(m_userName, o.m_userName) &&
           same(m_reportTitle, o.m_reportTitle) && same(m_commandName, o.m_commandName) &&
           same(m_label, o.m_label) && same(m_inputSignature, o.m_inputSignature) &&
           same(m_inputDescription, o.m_inputDescription) && m_totalDirs == o.m_totalDirs &&
           m_totalFiles == o.m_totalFiles && m_totalSpace == o.m_totalSpace &&
           m_processedDirs == o.m_processedDirs && m_processedFiles == o.m_processedFiles &&
           m_processedSpace == o.m_processedSpace && m_excludedDirs == o.m_excludedDirs &&
           m_excludedFiles == o.m_excludedFiles && m_excludedSpace == o.m_excludedSpace &&
           m_reportLevels == o.m_reportLevels && m_filesPerDir == o.m_filesPerDir;
}
