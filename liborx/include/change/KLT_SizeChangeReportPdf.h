// The change report as a PDF document (format 6), A4 landscape: the summary table on the first
// page, then the changes table with a status mark per change (3 below 5 %, 4 below 20 %, 5
// from 20 %); the header row is drawn again on every page the table runs over.
//
// The document is built in memory and reaches the path only when it was saved whole.
#pragma once

#include "KLT_Object.h"
#include "KLT_PdfDocument.h"
#include "KLT_Types.h"

class VRM_Config;
class VRM_ConfigUser;
class KLT_ConfigObj;
class KLT_SizeChangeReport;

class KLT_SizeChangeReportPdf : public KLT_Object
{
public:
    KLT_SizeChangeReportPdf(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *config_obj);
    ~KLT_SizeChangeReportPdf() override = default;
    KLT_SizeChangeReportPdf(const KLT_SizeChangeReportPdf &) = delete;
    KLT_SizeChangeReportPdf &operator=(const KLT_SizeChangeReportPdf &) = delete;

    // Writes the whole document; 1 on success, else 0 (logged) with no file written.
    int SaveReport(const KLT_SizeChangeReport *report, const char *path);

protected:
    int DoSaveReport(const KLT_SizeChangeReport *report);
    int AddSummary(const char *title, const KLT_ConfigObj *results);
    int AddChangeList(const KLT_SizeChangeReport *report);

private:
    VRM_Config *m_config;
    [[maybe_unused]] VRM_ConfigUser *m_configUser;
    [[maybe_unused]] KLT_ConfigObj *m_configObj;
    KLT_PdfDocument m_document;
};
