// The date and time columns of the size results window's row texts: the clipboard details in
// the reports' date form, the SQL export's creation, modification and access times as DATETIME
// literals.
#include "gui_fixture.h"

#include "KLT_EntryDlg.h"
#include "KLT_ResultsViews.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeReport.h"
#include "KLT_SizeResultsDlg.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_SqlStatement.h"
#include "KLT_SqlTableExport.h"
#include "KLT_Time.h"
#include "VRM_Config.h"
#include "sql_test_env.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

using namespace orv_test;

namespace {

// 2021-03-04 05:06:07 UTC and the days after it.
constexpr KLT_I64 kMarch4 = 1614834367;
// One day in seconds. The three times of the test file are set apart by it, so that a creation,
// modification or access time in the wrong column shows as a wrong day.
constexpr KLT_I64 kDay = 86400;

// A report of /data with one file whose times are a day apart.
struct Fixture
{
    // Builds the tree and then sets the report's totals by hand to match it: one file of 10 bytes.
    Fixture()
    {
        // The expected texts are in UTC, so the zone is fixed before any time is formatted; tzset
        // makes the C library take up the changed variable. Otherwise the hours would follow the
        // machine's own zone.
        qputenv("TZ", "UTC");
        tzset();
        KLT_SizeTreeWriter w(report->GetSizeTree());
        // The number after a name is its length in bytes, 5 for "/data" as well as for "a.txt". It
        // must be changed together with the name.
        KLT_SizeTree *data = w.AddDirectory(report->GetSizeTree(), "/data", 5, KLT_SizeEntryInfo{});
        KLT_SizeEntryInfo info;
        info.size = 10;
        info.creationTime = KLT_AbsTimeFromUnix(kMarch4, 0);
        info.modificationTime = KLT_AbsTimeFromUnix(kMarch4 + kDay, 0);
        info.accessTime = KLT_AbsTimeFromUnix(kMarch4 + 2 * kDay, 0);
        w.AddFile(data, "a.txt", 5, info, 10);
        report->SetTotalFiles(1);
        report->SetTotalSpace(10);
        report->SetProcessedFiles(1);
        report->SetProcessedSpace(10);
        report->SetAbsTime(KLT_GetAbsTime());
    }
    // Opens the window with its first row selected and current, since the texts and the export
    // work on the selected rows. Returns null if the window could not be filled. The window holds
    // plain pointers to the fixture's members, so it must be destroyed before the fixture.
    std::unique_ptr<KLT_SizeResultsDlg> Open()
    {
        auto w = std::make_unique<KLT_SizeResultsDlg>(nullptr, nullptr, &config, &user, &params, report.get(), nullptr);
        if (!w->UpdateDialog())
            return nullptr;
        QTreeView *view = w->GetSizeView();
        QModelIndex row = view->model()->index(0, 0);
        view->selectionModel()->select(row, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Moves the current row without touching the selection made just above.
        view->selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
        return w;
    }

    // The order of these members matters: user takes the addresses of config and params, and
    // report takes those of all three. Members are built from top to bottom and destroyed in
    // reverse.
    Home home;
    VRM_Config config;
    KLT_ConfigObj params{"Params"};
    KLT_SizeConfigUser user{&config, &params};
    std::unique_ptr<KLT_SizeReport> report = std::make_unique<KLT_SizeReport>(&config, &user, &params);
};

} // namespace

class ResultsExportTest : public QObject
{
    Q_OBJECT
private slots:
    void DetailsTextShowsTheModificationTimeInTheReportsDateForm()
    {
        // The modification time is one day after 4 March, hence 5 March: form 1 puts the day
        // first, as 05-03-2021, while forms 0 and 3 both put the year first.
        const struct
        {
            KLT_U32 form;
            const char *text;
        } cases[] = {{0, "\t2021-03-05 05:06:07"}, {1, "\t05-03-2021 05:06:07"}, {3, "\t2021-03-05 05:06:07"}};
        Fixture f;
        auto w = f.Open();
        QVERIFY(w);
        for (const auto &c : cases) {
            // The form changes while the same window stays open, so BuildDetailsText has to read
            // the setting anew on each call.
            f.user.SetReportsDateFormat(c.form);
            QString text = QString::fromStdString(w->BuildDetailsText());
            // Only the start (type, path, file count) and the end (time, line break) are compared;
            // the size and share between them are not this test's concern.
            QVERIFY2(text.startsWith("FILE\t/data/a.txt\t1\t") && text.endsWith(QString(c.text) + "\n"),
                     qPrintable(QString("%1: %2").arg(c.form).arg(text)));
        }
    }

    // Qt Test runs the slot of the same name without _data once for each row added here. The kind
    // travels as an int, a type QFETCH knows without registration.
    void SqlExportWritesTheThreeTimesAsDateTimeLiterals_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("SQLite") << int(OrvSqlTestEnv::SQLite);
        QTest::newRow("PostgreSQL") << int(OrvSqlTestEnv::PostgreSQL);
    }

    void SqlExportWritesTheThreeTimesAsDateTimeLiterals()
    {
        QFETCH(int, kind);
        Fixture f;
        auto w = f.Open();
        QVERIFY(w);
        f.user.SetEnableOdbc(1);
        // This run needs a server: Prepare fills in the source and login and returns the reason if
        // it cannot, which fails the test with that text.
        if (kind == OrvSqlTestEnv::PostgreSQL) {
            std::string source, user, password;
            std::string why = OrvSqlTestEnv::Get().Prepare(OrvSqlTestEnv::PostgreSQL, &source, &user, &password);
            QVERIFY2(why.empty(), why.c_str());
            f.user.SetOdbcDataSource(source.c_str());
            f.user.SetOdbcUser(user.c_str());
            f.user.SetOdbcPassword(password.c_str());
            // Drops the tables left in the database before the export, so the rows read back at
            // the end cannot come from an earlier run.
            KLT_SqlTableExport clean(nullptr, nullptr, nullptr);
            std::string error;
            QVERIFY2(clean.Connect(source.c_str(), user.c_str(), password.c_str(), &error), error.c_str());
            QVERIFY(OrvSqlTestEnv::DropAllTables(clean.GetManager()));
        }
        Boxes boxes;
        auto *timer = new QTimer;
        timer->setInterval(10);
        // ExportToDatabase asks for the table name in a modal dialog and does not return until it
        // is answered, so the answer must be armed beforehand. The timer looks every 10 ms for
        // that dialog, then stops and deletes itself, so that it answers once.
        QObject::connect(timer, &QTimer::timeout, [timer] {
            if (auto *d = qobject_cast<KLT_EntryDlg *>(QApplication::activeModalWidget())) {
                timer->stop();
                timer->deleteLater();
                d->GetEdit(0)->setText("times");
                d->done(QDialog::Accepted);
            }
        });
        timer->start();
        w->ExportToDatabase();
        QVERIFY2(boxes.Saw("Message|1 Item Exported to SQL Database"), qPrintable(boxes.seen.join(";")));

        // Reads the rows back through a second connection with the same settings the export used,
        // so the values come from the database itself.
        KLT_SqlTableExport check(nullptr, nullptr, nullptr);
        std::string error;
        QVERIFY(check.Connect(f.user.GetOdbcDataSource(), f.user.GetOdbcUser(), f.user.GetOdbcPassword(), &error));
        KLT_SqlStatement st(check.GetManager());
        QVERIFY(st.Prepare("SELECT cdt, mdt, adt FROM times") && st.Execute());
        QCOMPARE(st.Fetch(), 1);
        std::string cdt, mdt, adt;
        // Column numbers start at 1 and follow the order of the SELECT: creation, modification,
        // access, expected on 4, 5 and 6 March.
        st.GetText(1, &cdt);
        st.GetText(2, &mdt);
        st.GetText(3, &adt);
        // PostgreSQL keeps a TIMESTAMP and writes it in its own form.
        const QString sep = kind == OrvSqlTestEnv::PostgreSQL ? "-" : "/";
        QCOMPARE(QString::fromStdString(cdt), QString("2021/03/04 05:06:07").replace("/", sep));
        QCOMPARE(QString::fromStdString(mdt), QString("2021/03/05 05:06:07").replace("/", sep));
        QCOMPARE(QString::fromStdString(adt), QString("2021/03/06 05:06:07").replace("/", sep));
    }
};

// Written out instead of QTEST_MAIN, because the SQL environment has to be set up before anything
// else runs.
int main(int argc, char **argv)
{
    // The ODBC driver and source files of the test, set before the driver manager first reads them.
    OrvSqlTestEnv::Get();
    QApplication app(argc, argv);
    ResultsExportTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "resultsexport_test.moc"
