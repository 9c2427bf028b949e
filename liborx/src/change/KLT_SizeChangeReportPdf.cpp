/*
 * Lays out a change report as a PDF document with a summary table followed by a table of changes.
 * Unlike a writer that streams lines to an output, it builds everything in the member m_document
 * and saves it at the end, so a failure while building leaves the path untouched. SaveReport sets
 * the header, footer and properties, and DoSaveReport then adds the tables. Each table follows a
 * fixed sequence: open the header, add columns, close the header, open, fill and close each row,
 * then close the table.
 */
#include "KLT_SizeChangeReportPdf.h"

#include "KLT_ConfigObj.h"
#include "KLT_Format.h"
#include "KLT_PdfTable.h"
#include "KLT_Report.h"
#include "KLT_SizeChangeReport.h"
#include "VRM_Config.h"
#include "VRM_Product.h"

#include <cinttypes>
#include <cstdio>

KLT_SizeChangeReportPdf::KLT_SizeChangeReportPdf(VRM_Config *config, VRM_ConfigUser *config_user,
                                                 KLT_ConfigObj *config_obj)
    : m_config(config), m_configUser(config_user), m_configObj(config_obj)
{
    m_nValid = 1;
}

int KLT_SizeChangeReportPdf::SaveReport(const KLT_SizeChangeReport *report, const char *path)
{
    if (!report)
        return 0;
    // A document serves one save.
    m_document = KLT_PdfDocument();
    const char *title = report->GetReportTitle();
    char date[260];
    KLT_GetDateStringEx(date, sizeof date, "-");
    m_document.SetHeaderLeft(title);
    m_document.SetHeaderRight(date);
    // Without a configuration, the footer texts and the name passed to Init are empty strings, and
    // the save still goes on.
    m_document.SetFooterLeft(m_config ? VRM_GetProductName(m_config->GetProductType()) : "");
    m_document.SetFooterRight(m_config ? m_config->GetProductPageUrl() : "");
    // The header and footer texts are set before Init and before the first page is added.
    if (!m_document.Init(1, title, m_config ? m_config->GetProductName() : "", "File Classification")) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeReportPdf::SaveReport: Cannot init PDF document.");
        return 0;
    }
    if (!DoSaveReport(report))
        return 0;
    // The path is looked at only here, after the document is built. A null or empty path fails
    // before Save is called and is reported as an empty name.
    if (!path || !*path || !m_document.Save(path)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeReportPdf::SaveReport: Cannot save PDF document - %s",
                   path ? path : "");
        return 0;
    }
    return 1;
}

int KLT_SizeChangeReportPdf::DoSaveReport(const KLT_SizeChangeReport *report)
{
    // AddSummary has to come first, because it adds the page and AddChangeList adds none of its
    // own.
    return AddSummary(report->GetReportTitle(), report->GetResults()) && AddChangeList(report);
}

int KLT_SizeChangeReportPdf::AddSummary(const char *title, const KLT_ConfigObj *results)
{
    KLT_PdfPage *page = nullptr;
    if (!m_document.AddPage(&page)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeReportPdf::AddSummary: Cannot add PDF document page.");
        return 0;
    }
    KLT_PdfTable table(&m_document, title, 0);
    if (!table.OpenHeader(18)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeReportPdf::AddSummary: Cannot open PDF table header.");
        return 0;
    }
    // The columns are declared between OpenHeader and CloseHeader. Each row below adds its cells
    // in the same order, name and then value.
    table.AddColumn(140, "Property");
    table.AddColumn(160, "Value");
    if (!table.CloseHeader()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeReportPdf::AddSummary: Cannot close PDF table header.");
        return 0;
    }
    for (KLT_Field *field = results->GetHead(); field; field = field->GetNext()) {
        if (!table.OpenRow()) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeReportPdf::AddSummary: Cannot open PDF table row.");
            return 0;
        }
        table.AddDataText(field->GetName());
        // A field without a value still adds an empty cell, so the row keeps its two cells.
        table.AddDataText(field->GetValue() ? field->GetValue() : "");
        if (!table.CloseRow()) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeReportPdf::AddSummary: Cannot close PDF table row.");
            return 0;
        }
    }
    // Closing can fail as well, so success is reported only after it; the same holds for the
    // changes table.
    if (!table.Close()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeReportPdf::AddSummary: Cannot close PDF table.");
        return 0;
    }
    return 1;
}

int KLT_SizeChangeReportPdf::AddChangeList(const KLT_SizeChangeReport *report)
{
    char caption[64];
    std::snprintf(caption, sizeof caption, "%" PRIu32 " Changes Detected", report->GetChangeCount());
    // The caption carries the number of changes, so an empty list still gives a table headed "0
    // Changes Detected".
    KLT_PdfTable table(&m_document, caption, 1);
    if (!table.OpenHeader(18)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeReportPdf::AddChangeList: Cannot open changes table header.");
        return 0;
    }
    // This column has no heading; it takes the status that AddDataStatus puts in front of each
    // description.
    table.AddColumn(20, "");
    table.AddColumn(0, "Description");
    table.AddColumn(80, "Change");
    table.AddColumn(80, "Percent");
    if (!table.CloseHeader()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeReportPdf::AddChangeList: Cannot close changes table header.");
        return 0;
    }
    for (auto *item = report->GetChangeList()->GetHead(); item; item = item->next) {
        const KLT_SizeChange *change = item->GetValue();
        if (!table.OpenRow()) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeReportPdf::AddChangeList: Cannot open changes table row.");
            return 0;
        }
        // Four cells for the four columns, in the order they were declared. Leaving one out would
        // shift the later texts to the wrong column.
        table.AddDataStatus(change->GetRepStatus());
        table.AddDataText(change->BuildDescription().c_str());
        table.AddDataText(change->BuildChangeString().c_str());
        table.AddDataText(change->BuildPercentString().c_str());
        // A row that cannot be closed ends the whole save, so no document with part of the list is
        // written.
        if (!table.CloseRow()) {
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeReportPdf::AddChangeList: Cannot close changes table row.");
            return 0;
        }
    }
    if (!table.Close()) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeChangeReportPdf::AddChangeList: Cannot close changes table.");
        return 0;
    }
    return 1;
}
