// The main window's place across restarts on two screens whose windows have frames: it comes
// back where it was left, and a place off the screens is brought back onto the nearest one.
#include "gui_fixture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

namespace {

// Starts a window on the kept geometry (none: the default place) and returns it shown.
std::unique_ptr<KLT_SizeGui> Start(const char *kept)
{
    auto w = std::make_unique<KLT_SizeGui>();
    if (!w->Init())
        return nullptr;
    w->GetUserConfig()->SetFirstStart(0);
    if (kept)
        w->GetUserConfig()->SetGuiGeometry(kept);
    if (!w->StartGui(nullptr))
        return nullptr;
    return w;
}

QRect Frame(QWidget *w) { return QRect(w->pos(), w->frameGeometry().size()); }

} // namespace

class GeometryTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::screens().size(), 2); }

    // Moved once, the window stays at that place through three restarts, frame and size alike.
    void RestartKeepsThePlace()
    {
        orv_test::Home home;
        QRect first;
        {
            auto w = Start(nullptr);
            QVERIFY(w);
            QVERIFY(w->frameGeometry() != w->geometry()); // the window has a frame
            w->move(63, 90);
            w->resize(900, 640);
            first = Frame(w.get());
            QCOMPARE(first.topLeft(), QPoint(63, 90));
        }
        for (int restart = 1; restart <= 3; ++restart) {
            auto w = Start(nullptr);
            QVERIFY(w);
            if (Frame(w.get()) != first)
                qWarning() << "restart" << restart << Frame(w.get()) << "kept" << w->GetUserConfig()->GetGuiGeometry();
            QCOMPARE(Frame(w.get()), first);
            QCOMPARE(w->size(), QSize(900, 640));
        }
    }

    // A maximised window comes back maximised, and back to its normal place when it is
    // restored.
    void MaximisedComesBackMaximised()
    {
        orv_test::Home home;
        {
            auto w = Start(nullptr);
            QVERIFY(w);
            w->move(120, 80);
            w->resize(900, 640);
            w->showMaximized();
            QTRY_VERIFY(w->isMaximized());
        }
        auto w = Start(nullptr);
        QVERIFY(w);
        QVERIFY(w->isMaximized());
        w->showNormal();
        QTRY_VERIFY(!w->isMaximized());
        QCOMPARE(Frame(w.get()), QRect(QPoint(120, 80), w->frameGeometry().size()));
        QCOMPARE(w->size(), QSize(900, 640));
    }

    // A kept place partly or wholly off the screens: the whole frame lands on one screen. Kept
    // as Qt's record of a window that was there, or in the earlier form "x y width height
    // maximised" (the frame's corner, the inner size), which goes to the screen that shows most
    // of the frame, or the nearest one when none shows any.
    void OffScreenPlaceComesBack_data()
    {
        QTest::addColumn<bool>("record");
        QTest::addColumn<QRect>("kept");
        QTest::addColumn<int>("screen");
        QTest::addColumn<QPoint>("where"); // the frame's top-left corner, (-1, -1): not fixed
        for (bool record : {true, false}) {
            const char *form = record ? "record: " : "earlier form: ";
            auto row = [form, record](const char *name, QRect kept, int screen, QPoint where) {
                QTest::newRow(qPrintable(QString(form) + name)) << record << kept << screen << where;
            };
            row("on the left screen", QRect(100, 120, 880, 640), 0, QPoint(100, 120));
            row("status bar below the left screen", QRect(100, 700, 880, 640), 0, QPoint(-1, -1));
            row("far right", QRect(9000, 300, 880, 640), 1, QPoint(-1, -1));
            row("far above and left", QRect(-5000, -4000, 880, 640), 0, QPoint(-1, -1));
            row("below the right screen", QRect(1500, 3000, 880, 640), 1, QPoint(-1, -1));
            row("mostly on the right screen", QRect(1200, 300, 880, 640), 1, QPoint(-1, -1));
            row("larger than the right screen", QRect(1300, 250, 1500, 1200), 1, QPoint(-1, -1));
        }
    }

    void OffScreenPlaceComesBack()
    {
        QFETCH(bool, record);
        QFETCH(QRect, kept);
        QFETCH(int, screen);
        QFETCH(QPoint, where);
        orv_test::Home home;
        QByteArray text = QString("%1 %2 %3 %4 0").arg(kept.x()).arg(kept.y()).arg(kept.width()).arg(kept.height()).toUtf8();
        if (record) {
            // The record a window makes whose frame was there.
            auto w = Start(nullptr);
            QVERIFY(w);
            w->move(kept.topLeft());
            w->resize(kept.size());
            QCOMPARE(w->pos(), kept.topLeft());
            w->SaveGeometry();
            text = w->GetUserConfig()->GetGuiGeometry();
            QVERIFY(!text.contains(' '));
        }
        auto w = Start(text.constData());
        QVERIFY(w);
        const QRect frame = w->frameGeometry();
        const QRect area = QGuiApplication::screens().at(screen)->availableGeometry();
        bool onOne = false;
        for (QScreen *s : QGuiApplication::screens())
            onOne = onOne || s->availableGeometry().contains(frame);
        if (!onOne || (!record && !area.contains(frame)))
            qWarning() << "frame" << frame << "screen" << area;
        QVERIFY(onOne);
        if (!record)
            QVERIFY(area.contains(frame));
        if (where != QPoint(-1, -1)) {
            QCOMPARE(frame.topLeft(), where);
            QCOMPARE(w->size(), kept.size());
        }
    }

    // Cycling the layouts back to the first gives the window the size the user gave it, and a
    // window moved to the screen's corner in the compact layout grows back onto the screen.
    void LayoutCycleKeepsTheSizeOnTheScreen()
    {
        orv_test::Home home;
        auto w = Start(nullptr);
        QVERIFY(w);
        const QRect area = QGuiApplication::screens().at(1)->availableGeometry();
        w->move(area.topLeft() + QPoint(4, 6));
        w->resize(980, 700);
        QVERIFY(area.contains(w->frameGeometry()));
        w->SwitchLayout();
        QCOMPARE(w->size(), QSize(980, 700));
        w->SwitchLayout();
        QCOMPARE(w->GetLayoutId(), 2u);
        QCOMPARE(w->size(), QSize(640, 400));
        const QSize compact = w->frameGeometry().size();
        w->move(area.bottomRight() + QPoint(1, 1) - QPoint(compact.width(), compact.height()));
        QVERIFY(area.contains(w->frameGeometry()));
        w->SwitchLayout();
        QCOMPARE(w->GetLayoutId(), 0u);
        QCOMPARE(w->size(), QSize(980, 700));
        if (!area.contains(w->frameGeometry()))
            qWarning() << "frame" << w->frameGeometry() << "screen" << area;
        QVERIFY(area.contains(w->frameGeometry()));
    }

    // A kept text that is neither form is left alone once: the window starts at its default
    // place, centred on the primary screen. A damaged record goes wherever Qt reads it to be,
    // but onto the screen.
    void UnreadableGeometryIsIgnored_data()
    {
        QTest::addColumn<QByteArray>("kept");
        QTest::addColumn<bool>("centred");
        QTest::newRow("words") << QByteArray("somewhere on the left") << true;
        QTest::newRow("too few numbers") << QByteArray("100 120 800") << true;
        QTest::newRow("empty size") << QByteArray("100 120 0 600 0") << true;
        QTest::newRow("base64 of no record") << QByteArray("AAAAAAAAAAAAAAAA") << true;
        QTest::newRow("truncated record") << QByteArray("AdnQywADAAAAAAFx") << false;
    }

    void UnreadableGeometryIsIgnored()
    {
        QFETCH(QByteArray, kept);
        QFETCH(bool, centred);
        orv_test::Home home;
        auto w = Start(kept.constData());
        QVERIFY(w);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(area.contains(w->frameGeometry()));
        QVERIFY(w->width() >= 860 && w->height() >= 620);
        if (centred)
            QVERIFY((w->frameGeometry().center() - area.center()).manhattanLength() <= 2);
        QVERIFY(!w->isMaximized());
    }
};

QTEST_MAIN(GeometryTest)
#include "geometry_test.moc"
