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

    // A kept place partly or wholly off the screens: the whole frame lands on the screen that
    // shows most of it, or on the nearest one when none shows any.
    void OffScreenPlaceComesBack_data()
    {
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("screen");
        QTest::addColumn<QPoint>("where"); // the frame's top-left corner, (-1, -1): not fixed
        QTest::newRow("on the left screen") << "100 120 800 600 0" << 0 << QPoint(100, 120);
        QTest::newRow("status bar below the left screen") << "100 700 800 600 0" << 0 << QPoint(-1, -1);
        QTest::newRow("far right") << "9000 300 800 600 0" << 1 << QPoint(-1, -1);
        QTest::newRow("far above and left") << "-5000 -4000 800 600 0" << 0 << QPoint(-1, -1);
        QTest::newRow("below the right screen") << "1500 3000 700 500 0" << 1 << QPoint(-1, -1);
        QTest::newRow("mostly on the right screen") << "1200 300 800 600 0" << 1 << QPoint(-1, -1);
        QTest::newRow("larger than the right screen") << "1300 250 1500 1200 0" << 1 << QPoint(-1, -1);
    }

    void OffScreenPlaceComesBack()
    {
        QFETCH(QString, kept);
        QFETCH(int, screen);
        QFETCH(QPoint, where);
        orv_test::Home home;
        auto w = Start(kept.toUtf8().constData());
        QVERIFY(w);
        const QRect area = QGuiApplication::screens().at(screen)->availableGeometry();
        const QRect frame = w->frameGeometry();
        if (!area.contains(frame))
            qWarning() << "frame" << frame << "screen" << area;
        QVERIFY(area.contains(frame));
        if (where != QPoint(-1, -1))
            QCOMPARE(frame.topLeft(), where);
    }
};

QTEST_MAIN(GeometryTest)
#include "geometry_test.moc"
