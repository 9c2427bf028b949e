/*
 * Lists the reports stored in the database and hands over the one the user picks. FillDialog loads
 * the report infos into m_reports and FillView makes a row for each, with the report id in
 * Qt::UserRole. accept finds the info again by that id, copies it into m_chosen and points
 * m_chosenReport at the copy. FillDialog has to be called before the dialog is shown, since the
 * constructor leaves the list empty.
 */
#include "KLT_SqlReportsDlg.h"

#include "KLT_Images.h"
#include "KLT_Report.h"
#include "KLT_SqlExportRun.h"
#include "KLT_ScreenText.h"
#include "KLT_SqlManager.h"

#include <QDate>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QTime>
#include <QTreeWidget>
#include <QVBoxLayout>

KLT_SqlReportsDlg::KLT_SqlReportsDlg(QWidget *parent, VRM_Config *, VRM_ConfigUser *, KLT_ConfigObj *,
                                     KLT_SqlManager *manager, KLT_SizeReporter *, KLT_U32 type)
    : QDialog(parent), m_manager(manager), m_type(type)
{
    setWindowTitle("Reports Database");
    setWindowIcon(KLT_LoadIcon("database_16px.png"));
    resize(760, 420);
    auto *layout = new QVBoxLayout(this);
    m_view = new QTreeWidget(this);
    m_view->setRootIsDecorated(false);
    m_view->setAlternatingRowColors(true);
    m_view->setHeaderLabels({"Report Title", "Date", "Time", "Host Name", "Files", "Disk Space"});
    m_view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_view->header()->setStretchLastSection(false);
    layout->addWidget(m_view);
    auto *buttons = new QDialogButtonBox(this);
    // The Open button has the accept role, so the box emits accepted for it.
    m_open = buttons->addButton(QDialogButtonBox::Open); // the style's icon, as Cancel has
    buttons->addButton(QDialogButtonBox::Cancel);
    m_open->setEnabled(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &KLT_SqlReportsDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_view, &QTreeWidget::itemSelectionChanged, this, &KLT_SqlReportsDlg::SelectionChanged);
    connect(m_view, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    layout->addWidget(buttons);
}

int KLT_SqlReportsDlg::FillDialog()
{
    if (!m_manager)
        return 0;
    int ok = 0;
    // Load runs on a worker thread that has been joined by the time ok and m_reports are read.
    // With no stop function the load cannot be canceled, so the return value is of no use here.
    KLT_RunOffGuiThread(this, "Reading the reports database ...", [&] { ok = m_reports.Load(m_manager, m_type, 1, 0); });
    if (!ok) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SqlReportsDlg::FillDialog: Cannot load the stored reports");
        return 0;
    }
    FillView();
    return 1;
}

void KLT_SqlReportsDlg::FillView()
{
    m_view->clear();
    QLocale locale;
    for (auto *it = m_reports.GetHead(); it; it = it->next) {
        KLT_SqlReportInfo *info = it->GetValue();
        if (!info)
            continue;
        const tagKLT_DATE *d = info->GetDate();
        const tagKLT_TIME *t = info->GetTime();
        QDate date(d->year, d->month, d->day);
        QTime time(t->hour, t->minute, t->second);
        auto *item = new QTreeWidgetItem(m_view);
        item->setText(0, QString::fromUtf8(info->GetReportTitle()));
        item->setIcon(0, KLT_LoadIcon("reports_16px.png"));
        item->setText(1, locale.toString(date, QLocale::ShortFormat));
        item->setText(2, locale.toString(time, QLocale::ShortFormat));
        item->setText(3, QString::fromUtf8(info->GetHostName()));
        item->setText(4, KLT_ScreenCount(info->GetTotalFiles()));
        item->setText(5, KLT_ScreenSize(info->GetTotalSpace()));
        item->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(5, Qt::AlignRight | Qt::AlignVCenter);
        item->setData(0, Qt::UserRole, QVariant::fromValue<uint>(info->GetReportId()));
    }
    // Column 0 stretches over the remaining width, the other five take the width of their
    // contents.
    for (int c = 1; c < 6; ++c)
        m_view->resizeColumnToContents(c);
    // Selecting the first row enables Open through SelectionChanged; with no reports it stays
    // disabled.
    if (m_view->topLevelItemCount() > 0)
        m_view->setCurrentItem(m_view->topLevelItem(0));
}

void KLT_SqlReportsDlg::SelectionChanged()
{
    bool any = m_view->currentItem() != nullptr;
    m_open->setEnabled(any);
}

void KLT_SqlReportsDlg::accept()
{
    // A report chosen earlier is kept and the search is skipped.
    if (!m_chosenReport) {
        QTreeWidgetItem *item = m_view->currentItem();
        if (!item)
            return;
        KLT_U32 id = item->data(0, Qt::UserRole).toUInt();
        for (auto *it = m_reports.GetHead(); it; it = it->next)
            if (it->GetValue() && it->GetValue()->GetReportId() == id) {
                // The copy keeps m_chosenReport valid apart from the list entry, for as long as
                // the dialog lives.
                m_chosen = *it->GetValue();
                m_chosenReport = &m_chosen;
                break;
            }
        // With no matching report the dialog stays open.
        if (!m_chosenReport)
            return;
    }
    QDialog::accept();
}
