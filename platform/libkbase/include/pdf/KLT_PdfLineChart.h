// A titled line chart with a legend box, drawn at the current place of a document.
//
//   KLT_PdfLineChart chart(&doc, "Disk Space Usage History", 90); // plot height in points
//   chart.SetLegendWidth(140);
//   chart.SetMinValue(0); chart.SetMaxValue(250); chart.SetYLabelsSuffix(" MB");
//   chart.AddLegendField("Minimum:", "12 MB");
//   chart.AddValue(12.0, "2026-01-02 10:00");   // one point per value, in order
//   chart.Close();                                // draws the chart
//
// The Y axis spans the minimum to the maximum value; when the maximum is not above the
// minimum the range of the points is used. Points outside the range are drawn at its edge.
// Only as many point labels are written under the X axis as fit.
#pragma once

#include "KLT_List.h"
#include "KLT_Object.h"
#include "KLT_PdfDocument.h"
#include "KLT_PdfRecordList.h"
#include "KLT_Types.h"

struct tagKLT_PDF_LEGEND_FIELD
{
    char caption[260];
    char text[260];
};

class KLT_PdfLineChart : public KLT_Object
{
public:
    KLT_PdfLineChart(KLT_PdfDocument *document, const char *title, KLT_U32 height);
    ~KLT_PdfLineChart() override;
    KLT_PdfLineChart(const KLT_PdfLineChart &) = default;
    KLT_PdfLineChart &operator=(const KLT_PdfLineChart &) = default;

    int AddLegendField(const char *caption, const char *text);
    // 0 for a non-finite value, or after Close.
    int AddValue(double value, const char *label);
    int Close();

    KLT_U32 GetLegendWidth() const { return m_legendWidth; }
    void SetLegendWidth(KLT_U32 width) { m_legendWidth = width; }
    KLT_U32 GetMarginTop() const { return m_marginTop; }
    KLT_U32 GetMarginBottom() const { return m_marginBottom; }
    const char *GetYLabelsSuffix() const { return m_yLabelsSuffix; }
    void SetYLabelsSuffix(const char *suffix);
    double GetMinValue() const { return m_minValue; }
    void SetMinValue(double value) { m_minValue = value; }
    double GetMaxValue() const { return m_maxValue; }
    void SetMaxValue(double value) { m_maxValue = value; }
    const char *GetTitle() const { return m_title; }
    KLT_U32 GetValueCount() const { return m_values.Count(); }

private:
    KLT_PdfDocument *m_document;
    KLT_U32 m_legendWidth = 140;
    KLT_U32 m_marginTop = 10;
    KLT_U32 m_marginBottom = 16;
    KLT_U32 m_height;
    KLT_U32 m_titleHeight = 22;
    KLT_U32 m_legendLineHeight = 12;
    KLT_U32 m_closed = 0;
    char m_title[4096];
    KLT_PdfRecordList<tagKLT_PDF_LEGEND_FIELD> m_legend;
    KLT_List<double> m_values; // item names are the point labels
    char m_yLabelsSuffix[260] = {};
    double m_minValue = 0.0;
    double m_maxValue = 0.0;
};
