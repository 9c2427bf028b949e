// A listed report that an analysis over several reports passed over because it did not load,
// and how such a report is named: every analysis over several reports (the report worker's,
// the remote loader's, the top lists' own runs) names it the same way.
#pragma once

#include "KLT_Types.h"

#include <string>
#include <vector>

class KLT_ConfigObj;
class KLT_SizeReport;
class KLT_SizeReportInfo;

struct KLT_SkippedReport
{
    KLT_U32 id = KLT_NO_ID;
    std::string host; // of the report's record
    std::string date;
    std::string time;
    std::string why; // "<file>: <reason>"
};

// The record's report, which did not load into report: why, from the load's fault where it
// tells one (after the file the record names), else otherwise.
KLT_SkippedReport KLT_MakeSkippedReport(const KLT_SizeReportInfo &info, const KLT_SizeReport &report,
                                        const char *otherwise = "the report cannot be loaded");
// How a skipped report is named: "Report <id> (<date> <time>, <host>)".
std::string KLT_SkippedReportName(const KLT_SkippedReport &skipped);
// The reports as a document's notes: per report a field named as above whose value is why. 0
// when a field cannot be added.
int KLT_SkippedReportFields(const std::vector<KLT_SkippedReport> &skipped, KLT_ConfigObj *fields);
// Logs "<operation>: cannot load report - <id> (<why>), passed over" at level 5, from source.
void KLT_LogSkippedReport(const char *source, const char *operation, const KLT_SkippedReport &skipped);
