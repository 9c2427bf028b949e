/*
 * Lets the user pick the charts of a summary report in a grid of check boxes, two per chart, and
 * set a number of days. kRows is the single source: the constructor builds the grid from it and
 * records each flag with its box in m_boxes. UpdateDialog, GetReportData and GetBox walk m_boxes
 * to go between the bit mask and the boxes, so a new chart needs just a new row in kRows here.
 */
#include "KLT_SummaryReportDlg.h"

#include "KLT_Images.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The per-report charts of the summary, with their disk-space and file-count flags.
struct ChartRow
{
    const char *name;
    KLT_U32 space;
    KLT_U32 files;
};

// Each flag is a bit of its own, which lets the boxes be combined with OR. The rows are in display
// order, not in bit order.
const ChartRow kRows[] = {
    {"File Extension", 0x1, 0x2},
    {"File Category", 0x4, 0x8},
    {"File Size", 0x100000, 0x200000},
    {"File Attributes", 0x40000, 0x80000},
    {"Creation Year", 0x10, 0x20},
    {"Modification Year", 0x40, 0x80},
    {"Last Access Year", 0x100, 0x200},
    {"User Name", 0x400, 0x800},
    {"Created During Last Days", 0x1000, 0x2000},
    {"Modified During Last Days", 0x4000, 0x8000},
    {"Accessed During Last Days", 0x10000, 0x20000},
};

} // namespace

KLT_SummaryReportDlg::KLT_SummaryReportDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle("Analysis Summary Report");
    setWindowIcon(KLT_LoadIcon("reports_16px.png"));
    auto *layout = new QVBoxLayout(this);
    auto *group = new QGroupBox("Charts Per Report", this);
    auto *grid = new QGridLayout(group);
    grid->addWidget(new QLabel("Chart", group), 0, 0);
    grid->addWidget(new QLabel("Disk Space", group), 0, 1);
    grid->addWidget(new QLabel("Number Of Files", group), 0, 2);
    int row = 1;
    for (const ChartRow &r : kRows) {
        grid->addWidget(new QLabel(r.name, group), row, 0);
        for (int c = 0; c < 2; ++c) {
            auto *box = new QCheckBox(group);
            // Grid row 0 holds the headings. File Category, for example, lands in row 2 with 0x4
            // in column 1 and 0x8 in column 2.
            grid->addWidget(box, row, c + 1, Qt::AlignHCenter);
            m_boxes.emplace_back(c == 0 ? r.space : r.files, box);
        }
        ++row;
    }
    layout->addWidget(group);
    auto *days_row = new QHBoxLayout;
    days_row->addWidget(new QLabel("Days for the created, modified and accessed charts:", this));
    m_days = new QSpinBox(this);
    m_days->setRange(1, 3650);
    m_days->setValue(30);
    days_row->addWidget(m_days);
    days_row->addStretch(1);
    layout->addLayout(days_row);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

int KLT_SummaryReportDlg::UpdateDialog(KLT_U32 chart_flags)
{
    // Bits without a box are dropped: 0x400005 checks the boxes of 0x1 and 0x4, and GetReportData
    // then gives 0x5.
    for (auto &[flag, box] : m_boxes)
        box->setChecked((chart_flags & flag) != 0);
    return 1;
}

int KLT_SummaryReportDlg::GetReportData(KLT_U32 *chart_flags, KLT_U32 *days) const
{
    KLT_U32 flags = 0;
    for (const auto &[flag, box] : m_boxes)
        if (box->isChecked())
            flags |= flag;
    // Either output may be null.
    if (chart_flags)
        *chart_flags = flags;
    if (days)
        *days = static_cast<KLT_U32>(m_days->value());
    return 1;
}

QCheckBox *KLT_SummaryReportDlg::GetBox(KLT_U32 flag) const
{
    // The match is exact, so a combination such as 0x3 finds no box.
    for (const auto &[f, box] : m_boxes)
        if (f == flag)
            return box;
    return nullptr;
}
