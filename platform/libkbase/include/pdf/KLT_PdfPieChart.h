// A titled pie chart with a legend, drawn at the current place of a document.
//
//   KLT_PdfPieChart pie(&doc, "Disk Space Usage Per Host", 3, 0, 0);
//   pie.AddValue("host-a", 1048576.0, 0.0);   // one slice per value
//   pie.Close();                                // draws the chart
//
// Units: 3 the values are bytes (the legend shows sizes), 1 file counts (grouped numbers),
// anything else plain numbers. Layout numbers: the diameter of the pie and the gap between the
// left edge and the pie, in points (0 for the defaults). Values of 0 get no slice and no legend
// line. When more slices than the legend allows are left, the rest are drawn as one slice
// "Others (n)", so thousands of values give a readable chart.
#pragma once

#include "KLT_Object.h"
#include "KLT_PdfDocument.h"
#include "KLT_PdfRecordList.h"
#include "KLT_Types.h"

struct tagKLT_PDF_CHART_VALUE
{
    char name[260];
    double value;
    double value2; // kept as given; not drawn
};

class KLT_PdfPieChart : public KLT_Object
{
public:
    KLT_PdfPieChart(KLT_PdfDocument *document, const char *title, KLT_U32 units, KLT_U32 diameter, KLT_U32 indent);
    ~KLT_PdfPieChart() override;
    KLT_PdfPieChart(const KLT_PdfPieChart &) = default;
    KLT_PdfPieChart &operator=(const KLT_PdfPieChart &) = default;

    // 0 for a negative or non-finite value, or after Close.
    int AddValue(const char *name, double value, double value2);
    int Close();

    // Caption over the legend's value column (empty: none).
    const char *GetValueLabel() const { return m_valueLabel; }
    void SetValueLabel(const char *text);
    KLT_U32 GetMarginTop() const { return m_marginTop; }
    KLT_U32 GetMarginBottom() const { return m_marginBottom; }
    // Legend lines at most, the "Others" line included (at least 1; also bounded by the page).
    KLT_U32 GetMaxLegendItems() const { return m_maxLegendItems; }
    void SetMaxLegendItems(KLT_U32 count) { m_maxLegendItems = count; }
    const char *GetTitle() const { return m_title; }
    KLT_U32 GetValueCount() const { return m_values.Count(); }

private:
    KLT_PdfDocument *m_document;
    KLT_U32 m_units;
    KLT_U32 m_diameter;
    KLT_U32 m_indent;
    char m_valueLabel[260] = {};
    KLT_U32 m_marginTop = 10;
    KLT_U32 m_marginBottom = 16;
    KLT_U32 m_titleHeight = 22;
    KLT_U32 m_legendLineHeight = 12;
    KLT_U32 m_legendGap = 24;
    KLT_U32 m_closed = 0;
    char m_title[4096];
    KLT_U32 m_maxLegendItems = 20;
    KLT_U64 m_nonZero = 0;
    KLT_PdfRecordList<tagKLT_PDF_CHART_VALUE> m_values;
};
