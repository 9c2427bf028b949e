// The change report as a XML document (format 5): the head, a summary element and a changes element with one change element per change.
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

class KLT_SizeChangeReportXml : public KLT_Object
{
public:
    KLT_SizeChangeReportXml(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *config_obj);
    ~KLT_SizeChangeReportXml() override = default;
    KLT_SizeChangeReportXml(const KLT_SizeChangeReportXml &) = delete;
    KLT_SizeChangeReportXml &operator=(const KLT_SizeChangeReportXml &) = delete;

    // Writes the whole document; 1 on success, else 0 (logged) with no file written.
    int SaveReport(const KLT_SizeChangeReport *report, const char *path);

protected:
    int DoSaveReport(const KLT_SizeChangeReport *report);
    int AddHeader(const char *title);
    int AddSummary(const char *title, const KLT_ConfigObj *results);
    int AddChangeList(const KLT_SizeChangeReport *report);

private:
    VRM_Config *m_config;
    [[maybe_unused]] VRM_ConfigUser *m_configUser;
    [[maybe_unused]] KLT_ConfigObj *m_configObj;
    KLT_ReportOutput *m_out = nullptr; // set while SaveReport runs
};
