// The report save dialogs over their shared layout: start values, the file following the
// format, the browse filter, and the disk-space dialog's formats without a file or archive.
#include "KLT_ClsReport.h"
#include "KLT_ClsSaveReportDlg.h"
#include "KLT_FileDialog.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeSaveReportDlg.h"
#include "VRM_Config.h"
#include "gui_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <utility>
#include <vector>

using namespace orv_test;

namespace {

struct Expected
{
    QString offered;                                // the file name InitDialog offers
    std::vector<std::pair<KLT_U32, QString>> files; // a format and the extension it gives the file
    KLT_U32 levels;
    KLT_U32 limit;
};

// Runs one dialog through the shared part: the offered file, the extension of each format,
// the start values of the limits and what an accepted run gives.
template <class Dialog, class Report, class Limit>
void CheckDialog(Report *report, const Expected &want, Limit limit_of, const Home &home)
{
    Dialog d(nullptr, nullptr, nullptr, 0);
    QCOMPARE(d.InitDialog(static_cast<Report *>(nullptr)), 0);
    QCOMPARE(d.InitDialog(report), 1);
    QCOMPARE(QFileInfo(d.GetPathEdit()->text()).fileName(), want.offered);
    for (const auto &[format, ext] : want.files) {
        QCOMPARE(d.SelectFormat(format), 1);
        QCOMPARE(QFileInfo(d.GetPathEdit()->text()).fileName(), "Weekly 2026-12-14." + ext);
    }
    QCOMPARE(d.SelectFormat(99), 0);

    QString path = home.Path("r.txt");
    d.GetPathEdit()->setText(path);
    d.GetTitleEdit()->setText("  Weekly  ");
    d.SelectFormat(1);
    d.GetCompressCheck()->setChecked(true);
    d.accept();
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(QString::fromStdString(d.m_reportTitle), QString("Weekly"));
    QCOMPARE(d.m_exportLevels, want.levels);
    QCOMPARE(limit_of(d), want.limit);
    QCOMPARE(d.m_compress, 1);
    KLT_U32 format = 0, mode = 0;
    char out[4096];
    QCOMPARE(d.GetData(&format, &mode, out, sizeof out), 1);
    QCOMPARE(format, KLT_U32(1));
    QCOMPARE(mode, KLT_U32(0));
    QCOMPARE(QString::fromUtf8(out), path);
    char small[4];
    QCOMPARE(d.GetData(&format, &mode, small, sizeof small), 0);
}

} // namespace

class SaveReportDlgTest : public QObject
{
    Q_OBJECT
private slots:
    void BothDialogsOfferAFileThatFollowsTheFormat()
    {
        Home home;
        KLT_ClsReport cls;
        cls.SetReportTitle("Weekly");
        cls.SetDate("2026/12/14");
        CheckDialog<KLT_ClsSaveReportDlg>(
            &cls, {"Weekly 2026-12-14.html", {{6, "pdf"}, {9, "xlsx"}, {14, "json"}, {0, "html"}}, 0, 100},
            [](const KLT_ClsSaveReportDlg &d) { return d.m_filesPerClass; }, home);

        VRM_Config config;
        KLT_SizeReport size(&config, nullptr, nullptr);
        size.SetReportTitle("Weekly");
        size.SetDate("2026/12/14");
        CheckDialog<KLT_SizeSaveReportDlg>(
            &size, {"Weekly 2026-12-14.html", {{3, "msr"}, {2, "csv"}, {5, "xml"}, {0, "html"}}, 3, 25},
            [](const KLT_SizeSaveReportDlg &d) { return d.m_exportPerLevel; }, home);
    }

    void BrowseAsksWithTheFormatsFilter()
    {
        Home home;
        KLT_ClsReport report;
        report.SetReportTitle("Weekly");
        KLT_ClsSaveReportDlg d(nullptr, nullptr, nullptr, 0);
        d.InitDialog(&report);
        d.SelectFormat(2);
        QString asked, offered;
        KLT_SetFileDialogHook([&](int kind, const QString &, const QString &path, const QString &filter) {
            asked = filter;
            offered = path;
            return kind == 1 ? home.Path("chosen.csv") : QString();
        });
        d.findChild<QPushButton *>(QString(), Qt::FindDirectChildrenOnly)->click();
        KLT_SetFileDialogHook({});
        QCOMPARE(asked, QString("(*.csv)"));
        QVERIFY(offered.endsWith("/Weekly.csv"));
        QCOMPARE(d.GetPathEdit()->text(), home.Path("chosen.csv"));
    }

    void SizeDatabaseNeedsNoFileAndTheReportFileNoArchive()
    {
        Home home;
        VRM_Config config;
        KLT_SizeReport report(&config, nullptr, nullptr);
        report.SetReportTitle("Weekly");
        KLT_SizeSaveReportDlg d(nullptr, nullptr, nullptr, 0);
        d.InitDialog(&report);
        d.GetCompressCheck()->setChecked(true);

        d.SelectFormat(4);
        QVERIFY(!d.GetPathEdit()->isEnabled());
        QVERIFY(!d.GetCompressCheck()->isEnabled());
        QCOMPARE(QFileInfo(d.GetPathEdit()->text()).fileName(), QString("Weekly.html"));
        d.GetPathEdit()->clear();
        d.accept();
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(d.m_compress, 0);
        KLT_U32 format = 0, mode = 0;
        char out[16] = "x";
        QCOMPARE(d.GetData(&format, &mode, out, sizeof out), 1);
        QCOMPARE(format, KLT_U32(4));
        QCOMPARE(out[0], '\0');

        d.GetPathEdit()->setText(home.Path("r.html"));
        d.SelectFormat(3);
        QVERIFY(d.GetPathEdit()->isEnabled());
        QVERIFY(!d.GetCompressCheck()->isEnabled());
        QCOMPARE(d.GetPathEdit()->text(), home.Path("r.msr"));
        d.accept();
        QCOMPARE(d.m_compress, 0);

        d.SelectFormat(0);
        QVERIFY(d.GetCompressCheck()->isEnabled());
        d.accept();
        QCOMPARE(d.m_compress, 1);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    SaveReportDlgTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "savereportdlg_test.moc"
