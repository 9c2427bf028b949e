// The change report as a CSV document (format 2): the head, the summary fields as name-value records and one record of three fields per change (description, change, percent), "," inside the texts written as ".".
//
// The document is written to a pending file and appears at the path only when complete: a
// failed save leaves no file, and an older file of that name stays untouched.
#pragma once

#include "KLT_Object.h"
#include "KLT_Types.h"

class VRM_Config;
class VRM_ConfigUser;
class KLT_ConfigObj;
class KLT_ReportOutput;
class KLT_SizeChangeReport;

class KLT_SizeChangeReportCsv : public KLT_Object
{
public:
    KLT_SizeChangeReportCsv(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *config_obj);
    ~KLT_SizeChangeReportCsv() override = default;
    KLT_SizeChangeReportCsv(const KLT_SizeChangeReportCsv &) = delete;
    KLT_SizeChangeReportCsv &operator=(const KLT_SizeChangeReportCsv &) = delete;

    // Writes the whole document; 1 on success, else 0 (logged) with no file written.
    int SaveReport(const KLT_SizeChangeReport *report, const char *path);

protected:
    int DoSaveReport(const KLT_SizeChangeReport *report);
    int AddHeader(const char *title);
    int AddTitle(const char *title);
    int AddSummary(const char *title, const KLT_ConfigObj *results);
    int AddChangeList(const KLT_SizeChangeReport *report);

private:
    VRM_Config *m_config;
    [[maybe_unused]] VRM_ConfigUser *m_configUser;
    [[maybe_unused]] KLT_ConfigObj *m_configObj;
    KLT_ReportOutput *m_out = nullptr; // set while SaveReport runs
};
