// How a window that ran an analysis over several reports tells the user which of them it
// passed over because they did not load: its status says "Completed With Errors", and a
// warning box over the window names each report with why.
#pragma once

#include "KLT_SkippedReport.h"

#include <QString>

#include <cstddef>
#include <vector>

class QWidget;

// Reports a box names one by one; the rest are counted (the Message Console has each).
inline constexpr size_t KLT_SKIPPED_REPORTS_NAMED = 10;

// "<done> - Completed With Errors (<n> of <listed> reports passed over)".
QString KLT_SkippedReportsStatus(const QString &done, size_t skipped, size_t listed);
// The box's text: how many of the listed reports were passed over, then one line per report
// ("Report <id> (<date> <time>, <host>): <file>: <why>"), at most KLT_SKIPPED_REPORTS_NAMED.
QString KLT_SkippedReportsText(const std::vector<KLT_SkippedReport> &skipped, size_t listed);
// The warning box over the window: at once when the window is shown, else as soon as it shows
// (a window about to run). Nothing for no reports.
void KLT_ShowSkippedReports(QWidget *window, const std::vector<KLT_SkippedReport> &skipped, size_t listed);
