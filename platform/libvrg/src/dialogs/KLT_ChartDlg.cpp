/*
 * Collects charts as plain pages of named values and turns them into tabs of pie or bar charts.
 * The AddChart calls only store pages in m_pages, so they come first; FillDialog then builds one
 * tab for each page. Pie pages are sorted and their smallest slices merged, while bar pages keep
 * every category in the report's order. Throughout, kind 0 means space in bytes and any other kind
 * a number of files.
 */
#include "KLT_ChartDlg.h"

#include "KLT_ChartData.h"
#include "KLT_Images.h"
#include "KLT_ScreenText.h"
#include "KLT_SizeTree.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHorizontalBarSeries>
#include <QListWidget>
#include <QLocale>
#include <QPieSeries>
#include <QPieSlice>
#include <QPixmap>
#include <QStyle>
#include <QTabWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>

KLT_ChartDlg::KLT_ChartDlg(QWidget *parent, VRM_Config *, int) : QDialog(parent)
{
    setWindowTitle("Charts");
    setWindowIcon(KLT_LoadIcon("chart_16px.png"));
    resize(760, 560);
    auto *layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Sorts by value, largest first, and folds what exceeds the slice limit into one last entry named
// other. Were the limit 3, the values 50, 20, 9, 4, 2 would become 50, 20, 9 and other 6. The
// result can thus be one longer than the limit, and other stays last even when it is larger than
// the slices before it. Equal values keep the order they came in.
std::vector<KLT_ChartSlice> KLT_ChartDlg::Largest(std::vector<KLT_ChartSlice> slices, const QString &other)
{
    std::stable_sort(slices.begin(), slices.end(), [](const KLT_ChartSlice &a, const KLT_ChartSlice &b) { return a.value > b.value; });
    if (slices.size() > KLT_ChartData::kMaxPieSlices) {
        // The rest is summed before the resize, which drops those slices.
        double rest = 0;
        for (size_t i = KLT_ChartData::kMaxPieSlices; i < slices.size(); ++i)
            rest += slices[i].value;
        slices.resize(KLT_ChartData::kMaxPieSlices);
        slices.push_back({other, rest});
    }
    return slices;
}

// Stores a pie page of one directory: a slice for each subdirectory with its whole total, and one
// slice for the files directly in it. Returns 0 and stores nothing for a null node or when no
// value is above zero.
int KLT_ChartDlg::AddChart(const char *title, KLT_SizeReport *, KLT_SizeTree *node, int filtered, KLT_U32 kind)
{
    if (!node)
        return 0;
    std::vector<KLT_ChartSlice> slices;
    double files_here = 0;
    for (tagKLT_SIZE_LIST_ITEM *item = node->GetFirstItem(); item; item = item->GetNext()) {
        KLT_SizeTree *sub = item->GetSubTree();
        if (sub) {
            double v = kind == 0 ? static_cast<double>(filtered ? sub->GetFilterSpace() : sub->GetTotalSpace())
                                 : static_cast<double>(filtered ? sub->GetFilterFiles() : sub->GetTotalFiles());
            slices.push_back({KLT_ScreenName(item->GetName()), v});
        } else if (!item->IsExtraLink() && (!filtered || item->GetFilterMark())) {
            // Extra links are left out, both of the size and of the count, and with filtered set
            // so are files without the filter mark.
            files_here += kind == 0 ? static_cast<double>(item->GetSize()) : 1.0;
        }
    }
    if (files_here > 0)
        slices.push_back({"Files", files_here});
    // Empty subdirectories would give slices of 0 %; they go before the merge so that they take no
    // place among the largest.
    slices.erase(std::remove_if(slices.begin(), slices.end(), [](const KLT_ChartSlice &s) { return s.value <= 0; }), slices.end());
    if (slices.empty())
        return 0;
    KLT_ChartPage page;
    page.title = QString::fromUtf8(title ? title : "");
    page.kind = kind;
    page.slices = Largest(std::move(slices), "Other Directories");
    m_pages.push_back(std::move(page));
    return 1;
}

// Stores a pie page of the categories in a hash table. The buckets hold them in no useful order,
// which Largest puts right; a bucket may be null and is then passed over.
int KLT_ChartDlg::AddChart(const char *title, KLT_SizeReport *, KLT_SizeTree *,
                           KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *categories, const char *description, KLT_U32 kind)
{
    if (!categories)
        return 0;
    std::vector<KLT_ChartSlice> slices;
    for (KLT_U32 b = 0; b < categories->BucketCount(); ++b) {
        KLT_List<tagKLT_CLS_CATEGORY *> *bucket = categories->GetBucket(b);
        for (auto *it = bucket ? bucket->GetHead() : nullptr; it; it = it->next) {
            const tagKLT_CLS_CATEGORY *c = it->GetValue();
            double v = kind == 0 ? static_cast<double>(c->space) : static_cast<double>(c->files);
            if (v > 0)
                slices.push_back({KLT_ScreenName(c->name ? c->name : ""), v});
        }
    }
    if (slices.empty())
        return 0;
    KLT_ChartPage page;
    page.title = QString::fromUtf8(title ? title : "");
    page.subtitle = QString::fromUtf8(description ? description : "");
    page.kind = kind;
    page.slices = Largest(std::move(slices), "Other Categories");
    m_pages.push_back(std::move(page));
    return 1;
}

// Stores a bar page from a category report, or returns 0 for a null or empty one. Unlike the pies,
// it neither sorts, merges nor drops zero values, so each category keeps its place along the axis.
int KLT_BarsChartDlg::AddChart(const char *title, void *, const char *date, const char *time, const char *host,
                               const char *, KLT_CatReport *report, const char *description, KLT_U32 kind,
                               const char *axis, int labels)
{
    if (!report || report->GetCatCount() == 0)
        return 0;
    KLT_ChartPage page;
    page.title = QString::fromUtf8(title ? title : "");
    // Missing parts leave runs of blanks that simplified() closes: a description "Ages" and host
    // "pc" without date and time give "Ages pc".
    page.subtitle = QString("%1  %2 %3  %4")
                        .arg(QString::fromUtf8(description ? description : ""), QString::fromUtf8(date ? date : ""),
                             QString::fromUtf8(time ? time : ""), QString::fromUtf8(host ? host : ""))
                        .simplified();
    page.axis = QString::fromUtf8(axis ? axis : "");
    page.kind = kind;
    page.labels = labels;
    page.bars = true;
    // The report ends at the first null category, not at a count.
    for (KLT_U32 i = 0;; ++i) {
        tagKLT_CLS_CATEGORY *c = report->GetCategoryAt(i);
        if (!c)
            break;
        page.slices.push_back({KLT_ScreenName(c->name ? c->name : ""),
                               kind == 0 ? static_cast<double>(c->space) : static_cast<double>(c->files)});
    }
    m_pages.push_back(std::move(page));
    return 1;
}

// Builds the list shown beside a pie, one row with a colour swatch for each slice. The series must
// be in its chart already, since the chart's theme colours the slices when the series is added.
QListWidget *KLT_ChartDlg::Legend(QPieSeries *series, QWidget *parent)
{
    // The chart's own legend drops the entries it has no room for; a list scrolls to them.
    auto *legend = new QListWidget(parent);
    legend->setFrameShape(QFrame::NoFrame);
    legend->setSelectionMode(QAbstractItemView::NoSelection);
    legend->setFocusPolicy(Qt::NoFocus);
    legend->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    legend->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    legend->setIconSize(QSize(12, 12));
    // On the ground around the chart, as part of it.
    QPalette palette = legend->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    legend->setPalette(palette);
    for (QPieSlice *slice : series->slices()) {
        QPixmap swatch(12, 12);
        swatch.fill(slice->brush().color());
        legend->addItem(new QListWidgetItem(QIcon(swatch), slice->label()));
    }
    // As wide as its longest entry beside a scroll bar, so that no text is cut.
    legend->setFixedWidth(legend->sizeHintForColumn(0) + legend->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                          2 * legend->frameWidth() + 8);
    return legend;
}

// Rebuilds the tabs from the stored pages and names the window after the first one. Without pages
// it returns 0 and leaves the dialog as it was.
int KLT_ChartDlg::FillDialog()
{
    if (m_pages.empty())
        return 0;
    m_tabs->clear();
    for (const KLT_ChartPage &page : m_pages) {
        auto *chart = new QChart;
        // The title is shown as rich text, so a "<" in the subtitle, from a host name or
        // description, has to be escaped or it would be read as markup.
        chart->setTitle(page.subtitle.isEmpty() ? page.title : page.title + "<br><small>" + page.subtitle.toHtmlEscaped() + "</small>");
        chart->setAnimationOptions(QChart::NoAnimation);
        if (page.bars) {
            // Space is scaled from bytes to the MB that the value axis names: 5242880 becomes a
            // bar of 5.
            auto *set = new QBarSet(page.axis);
            QStringList names;
            qsizetype longest = 0;
            for (const KLT_ChartSlice &s : page.slices) {
                *set << (page.kind == 0 ? s.value / 1048576.0 : s.value);
                names << s.name;
                longest = std::max(longest, s.name.size());
            }
            // Category names are shown whole, each at its own bar: long names (file-size
            // classes) beside horizontal bars, short ones (hours, years) upright under
            // vertical bars, and with the label flag 0 (week days) level under them.
            const bool sideways = page.labels && longest > kUprightLabelChars;
            QAbstractBarSeries *series = sideways ? static_cast<QAbstractBarSeries *>(new QHorizontalBarSeries)
                                                  : static_cast<QAbstractBarSeries *>(new QBarSeries);
            series->append(set);
            // The chart takes over the series, and below the axes. An axis can be attached only
            // once both it and the series belong to the chart, hence the order of addSeries,
            // addAxis and attachAxis.
            chart->addSeries(series);
            auto *categories = new QBarCategoryAxis;
            categories->append(names);
            categories->setTruncateLabels(false);
            if (sideways)
                categories->setReverse(true); // the first category at the top
            else if (page.labels)
                categories->setLabelsAngle(-90);
            chart->addAxis(categories, sideways ? Qt::AlignLeft : Qt::AlignBottom);
            series->attachAxis(categories);
            auto *values = new QValueAxis;
            values->setTitleText(page.kind == 0 ? page.axis + " (MB)" : page.axis);
            values->setLabelFormat("%.0f");
            chart->addAxis(values, sideways ? Qt::AlignBottom : Qt::AlignLeft);
            series->attachAxis(values);
            chart->legend()->hide();
        } else {
            auto *series = new QPieSeries;
            // The merged rest is a slice too, so the shares are of the whole: 30 in a total of 120
            // reads 25.0 %.
            double total = 0;
            for (const KLT_ChartSlice &s : page.slices)
                total += s.value;
            for (const KLT_ChartSlice &s : page.slices) {
                QString value = page.kind == 0 ? KLT_ScreenSize(static_cast<KLT_U64>(s.value))
                                               : KLT_ScreenCount(static_cast<KLT_U64>(s.value));
                double share = total > 0 ? s.value / total * 100.0 : 0.0;
                // All three texts go into a single arg() call, so a "%2" within a file name is not
                // taken for a placeholder.
                series->append(QString("%1 (%2, %3%)").arg(s.name, value, QLocale().toString(share, 'f', 1)), s.value);
            }
            series->setPieSize(0.62);
            chart->addSeries(series);
            chart->legend()->hide();
        }
        auto *view = new QChartView(chart);
        view->setRenderHint(QPainter::Antialiasing);
        if (page.bars) {
            m_tabs->addTab(view, page.title);
            continue;
        }
        auto *tab = new QWidget;
        auto *row = new QHBoxLayout(tab);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        // Only the chart stretches; the list keeps its fixed width when the dialog is resized.
        row->addWidget(view, 1);
        // The cast holds because this branch added a QPieSeries as the chart's only series.
        row->addWidget(Legend(static_cast<QPieSeries *>(chart->series().front()), tab));
        m_tabs->addTab(tab, page.title);
    }
    setWindowTitle(m_pages.front().title);
    return 1;
}
