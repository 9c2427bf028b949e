// Shared set-up of the summary writer tests: a report store holding the fixture reports, the
// writers driven in the report worker's calling order, and the document checker.
#pragma once

#include "KLT_List.h"
#include "KLT_SizeReportInfo.h"
#include "KLT_SizeReportManager.h"
#include "KLT_Sync.h"
#include "report_store_fixture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class KLT_SizeReport;

// Report format codes of the summary writers.
inline constexpr KLT_U32 kHtml = 0, kText = 1, kCsv = 2, kXml = 5, kPdf = 6, kExcel = 9, kJson = 14;

// The format's name in the checker and its file extension.
const char *FormatName(KLT_U32 format);

// A fixed clock (2026-12-14 09:30:15 UTC), host "testhost" and user "tester" while it lives;
// TZ is UTC.
class FixedIdentity
{
public:
    FixedIdentity();
    ~FixedIdentity();

private:
    std::string m_tz;
    bool m_hadTz;
};

// The fixture reports:
//   A  host "srv-a", command "Daily & <Scan>", root -> /srv -> data, 30 items of which 5 empty
//      directories (sorted by space ascending, so they come first), names with & ' " < > , %,
//      a line feed and invalid UTF-8, owners, result fields;
//   B  host "SRV-A" (differs only in letter case), the same time as A;
//   C  host "srv-a", same input as A, time 0;
//   D  host "h,o\"st", an input of its own.
void BuildReportA(KLT_SizeReport &report);
void BuildSmallReport(KLT_SizeReport &report, const char *host, const char *command, const char *title,
                      const char *date, const char *time, KLT_U64 abs_time, const char *signature, KLT_U64 scale);
// A report whose top directory lies below a chain of directories named by `length` bytes of "&".
void BuildLongPathReport(KLT_SizeReport &report, size_t length);
// A report of `files` files of 1,000 bytes with extensions ".x0" to ".x9" (for a classification
// that takes a while).
void BuildLargeReport(KLT_SizeReport &report, KLT_U32 files, const char *time);

// Drives a summary writer over the records in the report worker's calling order. The hooks
// (when set) run before and after each AddReport with the report's index; the loop ends when
// the stop event is set after a report.
struct SummaryRun
{
    KLT_U32 format = kHtml;
    std::string path;
    KLT_U32 flags = 0;
    KLT_U32 days = 30;
    KLT_Event *stop = nullptr;
    std::function<void(int)> beforeReport;
    std::function<void(int)> afterReport;
};

// 1 when every step and the close succeeded.
int WriteSummary(ReportStoreEnv &env, KLT_SizeReportManager &store, KLT_List<KLT_SizeReportInfo *> *list,
                 const SummaryRun &run);

// Runs summary_check.py on the document: its facts, one a line; a failed parse gives
// "FAILED: <reason>".
std::vector<std::string> CheckDocument(KLT_U32 format, const std::string &path);
bool HasFact(const std::vector<std::string> &facts, const std::string &fact);
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &data);
