// Detached results windows on three screens: the report browser's menu entries per monitor,
// and the browser and the side bar's reports pane placing a window on the chosen screen.
#include "gui_fixture.h"

#include "KLT_MultiView.h"
#include "KLT_MultiViewReports.h"
#include "KLT_MultiViewReportsView.h"
#include "KLT_ReportListModel.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeReportsDlg.h"
#include "KLT_SizeResultsDlg.h"
#include "report_store_fixture.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace {

void AddReports(KLT_SizeGui *w, int n)
{
    for (int i = 0; i < n; ++i) {
        KLT_SizeReport report(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
        const std::string host = "host" + std::to_string(i);
        ReportTexts texts;
        texts.host = host.c_str();
        FillSmallReport(report, texts, 100 + i, 3);
        KLT_U32 id = KLT_NO_ID;
        w->GetReportManager()->AddReport(nullptr, &report, &id, nullptr);
    }
}

// The window lies on the screen, centred in its available area.
bool CentredOn(QWidget *window, int screen)
{
    QScreen *target = QGuiApplication::screens().at(screen);
    const QRect area = target->availableGeometry();
    const QPoint centre = area.topLeft() + QPoint(area.width() / 2, area.height() / 2);
    const QRect frame(window->pos(), window->size());
    const bool ok = window->windowHandle() && window->windowHandle()->screen() == target &&
                    qAbs(frame.center().x() - centre.x()) <= 1 && qAbs(frame.center().y() - centre.y()) <= 1;
    if (!ok)
        qWarning() << "screen" << screen << area << "window" << frame;
    return ok;
}

} // namespace

class ScreensTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::screens().size(), 3); }

    // The browser offers one entry per monitor (data 0-2) and places one window per report on
    // the screen chosen, moving it when it is chosen again for another screen.
    void ReportBrowser()
    {
        orv_test::Home home;
        auto w = orv_test::StartWindow();
        QVERIFY(w);
        AddReports(w.get(), 2);
        KLT_SizeReportsDlg dlg(w.get(), w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), w->GetReportManager());
        dlg.Refresh();
        dlg.GetView()->setCurrentIndex(dlg.GetModel()->index(0, 0));
        std::unique_ptr<QMenu> menu(dlg.BuildContextMenu());
        QStringList entries;
        for (QAction *a : menu->actions())
            if (a->text().startsWith("Open Detached"))
                entries << a->text() + "=" + a->data().toString();
        QCOMPARE(entries, (QStringList{"Open Detached on Monitor 1=0", "Open Detached on Monitor 2=1",
                                       "Open Detached on Monitor 3=2"}));
        for (int screen : {2, 0, 1}) {
            QCOMPARE(dlg.OpenReportDetached(screen), 1);
            QCOMPARE(dlg.GetDetachedWindows()->Count(), 1u);
            QVERIFY(CentredOn(dlg.GetDetachedWindows()->GetHead()->GetValue(), screen));
        }
    }

    // The reports pane places its detached window on the chosen screen the same way.
    void ReportsPane()
    {
        orv_test::Home home;
        auto w = orv_test::StartWindow();
        QVERIFY(w);
        AddReports(w.get(), 2);
        KLT_MultiView *pane = w->GetSideBar()->GetView(2);
        pane->SetViewMode(KLT_VIEW_REPORTS, nullptr);
        auto *reports = dynamic_cast<KLT_MultiViewReports *>(pane->GetTool());
        QVERIFY(reports);
        QCOMPARE(reports->GetModel()->rowCount(), 2);
        reports->GetView()->selectionModel()->setCurrentIndex(reports->GetModel()->index(1, 0),
                                                              QItemSelectionModel::ClearAndSelect |
                                                                  QItemSelectionModel::Rows);
        for (int screen : {1, 2, 0}) {
            QCOMPARE(reports->OpenReportDetached(screen), 1);
            QCOMPARE(reports->GetDetachedWindows()->Count(), 1u);
            QVERIFY(CentredOn(reports->GetDetachedWindows()->GetHead()->GetValue(), screen));
        }
    }
};

QTEST_MAIN(ScreensTest)
#include "screens_test.moc"
