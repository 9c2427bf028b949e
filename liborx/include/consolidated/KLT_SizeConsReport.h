// The consolidated report: the file categories of many stored reports added together, one
// classifier per category mode, written as one document (0 HTML, 6 PDF, 9 Excel) with an
// overall summary, the disk space per server, the included reports and a category section per
// mode.
//
//   KLT_SizeConsReport cons(config, user, object);
//   cons.SetReportTitle("Orvandi Consolidated Report");
//   for each report, for each mode: cons.ProcessReport(record, report, mode);
//   cons.Save(path, 0);                  // the document appears whole at its path, or not at all
//
// The classification runs on the caller's thread. A report given under several modes is
// counted once; the object keeps categories and copies of the catalogue records, no tree.
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_List.h"
#include "KLT_Object.h"
#include "KLT_SkippedReport.h"
#include "KLT_Types.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class VRM_Config;
class KLT_ExcelWorkbook;
class KLT_PdfDocument;
class KLT_ReportOutput;
class KLT_SizeClassifier;
class KLT_SizeConfigUser;
class KLT_SizeReport;
class KLT_SizeReportInfo;
class KLT_SizeStats;
struct tagKLT_CAT_VALUE;

inline constexpr const char *KLT_CONS_TITLE = "Orvandi Consolidated Report";

class KLT_SizeConsReport : public KLT_Object
{
public:
    KLT_SizeConsReport(VRM_Config *config, KLT_SizeConfigUser *config_user, KLT_ConfigObj *config_obj);
    ~KLT_SizeConsReport() override;
    KLT_SizeConsReport(const KLT_SizeConsReport &) = delete;
    KLT_SizeConsReport &operator=(const KLT_SizeConsReport &) = delete;

    const char *GetReportTitle() const { return m_title; }
    void SetReportTitle(const char *title);
    // Rows of a mode's category table (the largest categories, the rest as one row).
    KLT_U32 GetMaxCategories() const { return m_maxCategories; }
    void SetMaxCategories(KLT_U32 count) { m_maxCategories = count; }

    // Classifies the report under the mode and keeps a copy of its record (once per report).
    int ProcessReport(KLT_SizeReportInfo *info, KLT_SizeReport *report, KLT_U32 mode);
    // The listed reports that could not be loaded: the document names them with why after the
    // reports it includes.
    void SetSkippedReports(const std::vector<KLT_SkippedReport> &skipped) { m_skipped = skipped; }
    // Writes the document; 1 when it is complete at the path.
    int Save(const char *path, KLT_U32 format);

    KLT_U32 GetReportCount() const { return m_reportCount; }
    KLT_U64 GetTotalFiles() const { return m_totalFiles; }
    KLT_U64 GetTotalSpace() const { return m_totalSpace; }
    KLT_List<KLT_SizeReportInfo *> *GetReportList() { return &m_reports; }
    // Modes in the order of first use.
    std::vector<KLT_U32> GetModes() const;
    // The classifier of a mode; null when the mode was never used.
    KLT_SizeClassifier *FindClassifier(KLT_U32 mode) const;

protected:
    int GetClassifier(KLT_U32 mode, KLT_SizeClassifier **classifier);
    int ClearAll();
    int BuildSummary(KLT_ConfigObj *object, KLT_SizeStats *stats);

    int SaveHtml(const char *path, KLT_SizeStats *stats);
    int SaveCategoriesHtml(KLT_ReportOutput &out, KLT_U32 mode, KLT_SizeClassifier *classifier);
    int SavePdf(const char *path, KLT_SizeStats *stats);
    int SaveReportIndexPdf(KLT_PdfDocument &doc, KLT_SizeStats *stats);
    int SaveCategoriesPdf(KLT_PdfDocument &doc, KLT_U32 mode, KLT_SizeClassifier *classifier);
    int SaveExcel(const char *path, KLT_SizeStats *stats);
    int AddCategoriesExcel(KLT_ExcelWorkbook &book, KLT_U32 mode, KLT_SizeClassifier *classifier);

private:
    VRM_Config *m_config;
    KLT_SizeConfigUser *m_configUser;
    KLT_ConfigObj *m_configObj;
    char m_title[260] = {};
    KLT_U32 m_maxCategories = 45;
    KLT_U32 m_reportCount = 0;
    KLT_U64 m_totalFiles = 0;
    KLT_U64 m_totalSpace = 0;
    KLT_List<KLT_SizeReportInfo *> m_reports; // owned copies, item id = report id
    std::vector<std::pair<KLT_U32, std::unique_ptr<KLT_SizeClassifier>>> m_classifiers;
    std::vector<KLT_SkippedReport> m_skipped;
    // Name and value rows as a table of the PDF document, under the caption.
    int AddFieldsPdf(KLT_PdfDocument &doc, const char *caption, KLT_ConfigObj *fields, const char *name_column,
                     const char *value_column);
};
