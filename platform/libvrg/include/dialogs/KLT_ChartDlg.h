// Chart dialogs on Qt Charts: KLT_ChartDlg shows pie charts (one tab per chart) of the
// directories of a size-tree node or of the categories of a classification; KLT_BarsChartDlg
// shows bar charts of a category report in its natural order (years, hours, week days).
// Values are space (kind 0) or file counts (kind 1). A pie shows its ten largest slices and
// one "Other Categories" slice for the rest.
#pragma once

#include "KLT_CatReport.h"
#include "KLT_Types.h"

#include <QDialog>
#include <QString>

#include <vector>

class QListWidget;
class QPieSeries;
class QTabWidget;
class KLT_SizeReport;
class KLT_SizeTree;
class VRM_Config;

struct KLT_ChartSlice
{
    QString name;
    double value;
};

struct KLT_ChartPage
{
    QString title;
    QString subtitle;
    QString axis;
    KLT_U32 kind = 0;
    int labels = 1;
    bool bars = false;
    std::vector<KLT_ChartSlice> slices;
};

class KLT_ChartDlg : public QDialog
{
    Q_OBJECT
public:
    // Bar charts: longer category names are drawn beside horizontal bars (label flag 1).
    static constexpr qsizetype kUprightLabelChars = 16;

    KLT_ChartDlg(QWidget *parent, VRM_Config *config, int flags);
    // The sub-directories of the node (filtered: the file filter's counts); 0 when there is
    // nothing to draw.
    int AddChart(const char *title, KLT_SizeReport *report, KLT_SizeTree *node, int filtered, KLT_U32 kind);
    // The categories of a classification of the node.
    int AddChart(const char *title, KLT_SizeReport *report, KLT_SizeTree *node,
                 KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *categories, const char *description, KLT_U32 kind);
    // One tab per chart added; 0 without charts.
    int FillDialog();
    const std::vector<KLT_ChartPage> &GetPages() const { return m_pages; }
    QTabWidget *GetTabs() const { return m_tabs; }

protected:
    static std::vector<KLT_ChartSlice> Largest(std::vector<KLT_ChartSlice> slices, const QString &other);
    // A pie's legend: an entry per slice in its colour, in a list that scrolls.
    static QListWidget *Legend(QPieSeries *series, QWidget *parent);
    std::vector<KLT_ChartPage> m_pages;
    QTabWidget *m_tabs;
};

class KLT_BarsChartDlg : public KLT_ChartDlg
{
    Q_OBJECT
public:
    KLT_BarsChartDlg(QWidget *parent, VRM_Config *config, int flags) : KLT_ChartDlg(parent, config, flags) {}
    // A bar per category of the report in creation order; axis: the value axis's title;
    // labels 0 keeps the category labels level (short names such as week days); with 1 they
    // stand upright under the bars, or the bars lie beside them when the names are long.
    int AddChart(const char *title, void *reserved, const char *date, const char *time, const char *host,
                 const char *caption, KLT_CatReport *report, const char *description, KLT_U32 kind, const char *axis,
                 int labels);
};
