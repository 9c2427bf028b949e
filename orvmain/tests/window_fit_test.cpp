// Every top-level window fits small and scaled screens: on an X display of its own (Xvfb) with
// openbox, at 800x600 and 1024x600 at scale 1, at 1366x768 at QT_SCALE_FACTOR 1.5 and 2 and at
// 800x600 at 2, each
// window the table names shows with its frame (as _NET_FRAME_EXTENTS tells it) wholly on the
// screen, each of its buttons lies inside it or in a part that scrolls (across its width but on
// the narrowest screen), and no label is narrower than its text. The screens are the
// rows of this program's test; each starts the display and runs the program once more on it,
// where the windows are the rows.
#include "gui_fixture.h"
#include "x_desktop.h"

#include "KLT_FirstStartDlg.h"
#include "KLT_HelpDlg.h"
#include "KLT_MessageConsole.h"
#include "KLT_NetEnumSharesDlg.h"
#include "KLT_ResultsViews.h"
#include "KLT_SizeDlg.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeReportsDlg.h"
#include "KLT_SizeResultsDlg.h"
#include "VRM_OptionsDlg.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QTest>

#include <functional>
#include <map>

using namespace orv_test;
using orv_xtest::Desktop;
using orv_xtest::Placement;
using orv_xtest::WaitFor;
using orv_xtest::XDisplay;

namespace {

// The screen's size in the run on the display, followed by " sideways" where the screen is too
// narrow for some windows' content, which then scrolls sideways.
constexpr char kWindowsRun[] = "ORV_FIT_WINDOWS_SCREEN";

// A control's own parts (a tab bar's arrows, a line edit's clear button, a status bar's labels,
// the items of a list) are its own to show.
bool PartOfAControl(QWidget *widget, QWidget *window)
{
    for (QWidget *p = widget->parentWidget(); p && p != window; p = p->parentWidget())
        if (qobject_cast<QTabBar *>(p) || qobject_cast<QLineEdit *>(p) || qobject_cast<QAbstractSpinBox *>(p) ||
            qobject_cast<QAbstractItemView *>(p))
            return true;
    return false;
}

// What keeps the window from fitting: its frame off the screen, or a button outside it and in
// no part that scrolls (empty when it fits).
QString Misfit(XDisplay *x, QWidget *window, const QRect &screen, bool sideways)
{
    const auto id = static_cast<xcb_window_t>(window->winId());
    std::optional<Placement> shown;
    // Shown, framed and on the screen; the window manager frames it, and it is fitted, in steps.
    WaitFor([&] {
        shown = x->Where(id);
        return shown && !x->Property(id, "_NET_FRAME_EXTENTS").empty() && screen.contains(shown->frame);
    });
    if (!shown || !screen.contains(shown->frame))
        return "off the screen: " + orv_xtest::WhereText(x, id);
    // Every button in sight without scrolling sideways (where the screen is wide enough): inside
    // the window, or inside the part of the window that scrolls and across its width.
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (!button->isVisibleTo(window) || !(qobject_cast<QPushButton *>(button) || qobject_cast<QToolButton *>(button)) ||
            PartOfAControl(button, window))
            continue;
        QWidget *room = window;
        for (QWidget *p = button->parentWidget(); p && p != window; p = p->parentWidget())
            if (auto *scroll = qobject_cast<QAbstractScrollArea *>(p)) {
                room = scroll->viewport();
                break;
            }
        const QRect roomRect(room->mapTo(window, QPoint()), room->size());
        const QRect place(button->mapTo(window, QPoint()), button->size());
        const bool reachable = window->rect().contains(roomRect) && !roomRect.isEmpty() &&
                               (sideways || (place.left() >= roomRect.left() && place.right() <= roomRect.right())) &&
                               (room != window || roomRect.contains(place));
        if (!reachable)
            return QString("button \"%1\" at %2,%3 %4x%5 cannot be reached in the window of %6x%7")
                .arg(button->text())
                .arg(place.x())
                .arg(place.y())
                .arg(place.width())
                .arg(place.height())
                .arg(window->width())
                .arg(window->height());
    }
    // No text cut: every label on one line is as wide as its text.
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(window) || label->wordWrap() || label->text().isEmpty() || PartOfAControl(label, window))
            continue;
        const int need = label->minimumSizeHint().width();
        if (label->width() < need)
            return QString("label \"%1\" is %2 wide of the %3 its text needs").arg(label->text()).arg(label->width()).arg(need);
    }
    return QString();
}

} // namespace

// The run on the display: the windows.
class WindowsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void FitsTheScreen_data();
    void FitsTheScreen();
    void FileListsKeepTheirShare();

private:
    // Opens the window, hands it to the check while it shows, and closes it.
    using Open = std::function<void(KLT_SizeGui *, const std::function<void(QWidget *)> &)>;
    std::map<QString, Open> Windows();

    std::unique_ptr<Home> m_home;
    std::unique_ptr<KLT_SizeGui> m_window;
    std::unique_ptr<XDisplay> m_x;
    QRect m_screen;
    bool m_sideways = false;
};

void WindowsTest::initTestCase()
{
    const QStringList run = qEnvironmentVariable(kWindowsRun).split(' ');
    m_sideways = run.contains("sideways");
    const QStringList size = run.front().split('x');
    QCOMPARE(size.size(), 2);
    m_screen = QRect(0, 0, size[0].toInt(), size[1].toInt());
    m_x = std::make_unique<XDisplay>(qgetenv("DISPLAY"));
    QVERIFY(m_x->IsOpen());
    m_home = std::make_unique<Home>();
    const QString root = MakeTree(*m_home, "tree", 40, 3);
    m_window = StartWindow();
    QVERIFY(m_window);
    SetInputs(m_window.get(), {root});
    m_window->AnalyzeDiskSpace();
    QTRY_VERIFY_WITH_TIMEOUT(AnalysisEnded(m_window.get()) && m_window->GetStatusText()->text() == "Ready", kLongWait);
}

void WindowsTest::cleanupTestCase()
{
    m_window.reset();
}

std::map<QString, WindowsTest::Open> WindowsTest::Windows()
{
    auto shown = [](QWidget *window, const std::function<void(QWidget *)> &check) {
        window->show();
        check(window);
        window->hide();
    };
    return {
        {"report browser",
         [shown](KLT_SizeGui *w, const std::function<void(QWidget *)> &check) {
             KLT_SizeReportsDlg dialog(w, w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), w->GetReportManager());
             dialog.Refresh();
             shown(&dialog, check);
         }},
        {"results window",
         [shown](KLT_SizeGui *w, const std::function<void(QWidget *)> &check) {
             KLT_SizeResultsDlg results(w, w, w->GetProductConfig(), w->GetUserConfig(), w->GetParams(),
                                        w->GetSizeManager()->GetSizeReport(), nullptr);
             QVERIFY(results.UpdateDialog());
             shown(&results, check);
         }},
        {"message console",
         [](KLT_SizeGui *w, const std::function<void(QWidget *)> &check) {
             w->ViewMessageConsole();
             check(w->GetMessageConsole());
             w->GetMessageConsole()->hide();
         }},
        {"help window",
         [](KLT_SizeGui *w, const std::function<void(QWidget *)> &check) {
             w->OnlineHelp();
             check(w->GetHelpDialog());
             w->GetHelpDialog()->hide();
         }},
        {"advanced options",
         [](KLT_SizeGui *w, const std::function<void(QWidget *)> &check) {
             OnDialog<VRM_OptionsDlg>([check](VRM_OptionsDlg *d) {
                 check(d);
                 d->reject();
             });
             w->AdvancedOptions();
         }},
        {"first-start dialog",
         [shown](KLT_SizeGui *w, const std::function<void(QWidget *)> &check) {
             KLT_FirstStartDlg dialog(w, w->GetProductConfig(), w->GetUserConfig());
             dialog.AddOption("Process System Files");
             dialog.AddOption("Process Directory Links and Junctions");
             dialog.AddOption("Show Directory and File Scanning Errors");
             shown(&dialog, check);
         }},
        {"host names dialog",
         [shown](KLT_SizeGui *w, const std::function<void(QWidget *)> &check) {
             KLT_NetEnumSharesDlg dialog(w, "Enter One or More Host Names or IP Addresses");
             dialog.FillDialog();
             shown(&dialog, check);
         }},
        {"profile dialog",
         [shown](KLT_SizeGui *w, const std::function<void(QWidget *)> &check) {
             KLT_SizeDlg dialog(w, w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), DefaultProfile(w), 0);
             dialog.FillDialog(DefaultProfile(w));
             shown(&dialog, check);
         }},
    };
}

void WindowsTest::FitsTheScreen_data()
{
    QTest::addColumn<QString>("window");
    for (const auto &[name, open] : Windows())
        QTest::newRow(qPrintable(name)) << name;
}

void WindowsTest::FitsTheScreen()
{
    QFETCH(QString, window);
    QString misfit = "not shown";
    Windows().at(window)(m_window.get(), [&](QWidget *shown) { misfit = Misfit(m_x.get(), shown, m_screen, m_sideways); });
    QVERIFY2(misfit.isEmpty(), qPrintable(window + ": " + misfit));
}

// The list of files of the main window and of the results window keeps at least as much of the
// height as the categories below it, however small the screen.
void WindowsTest::FileListsKeepTheirShare()
{
    auto keepsShare = [](QWidget *window, QWidget *files, QWidget *categories) {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, kLongWait));
        QTRY_VERIFY2_WITH_TIMEOUT(files->height() >= categories->height(),
                                  qPrintable(QString("%1: files %2 high, categories %3 in a window %4 high")
                                                 .arg(window->windowTitle())
                                                 .arg(files->height())
                                                 .arg(categories->height())
                                                 .arg(window->height())),
                                  kLongWait);
    };
    keepsShare(m_window.get(), m_window->GetSizeView(), m_window->GetClsView());
    KLT_SizeResultsDlg results(m_window.get(), m_window.get(), m_window->GetProductConfig(), m_window->GetUserConfig(),
                               m_window->GetParams(), m_window->GetSizeManager()->GetSizeReport(), nullptr);
    QVERIFY(results.UpdateDialog());
    keepsShare(&results, results.GetSizeView(), results.GetClsView());
}

// The screens: each row starts a display with openbox and runs the windows there.
class ScreensTest : public QObject
{
    Q_OBJECT

private slots:
    void WindowsFitTheScreen_data();
    void WindowsFitTheScreen();
};

void ScreensTest::WindowsFitTheScreen_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QString>("scale");
    QTest::addColumn<bool>("sideways");
    QTest::newRow("800x600") << QSize(800, 600) << "1" << false;
    QTest::newRow("1024x600") << QSize(1024, 600) << "1" << false;
    QTest::newRow("1366x768 at 1.5") << QSize(1366, 768) << "1.5" << false;
    QTest::newRow("1366x768 at 2") << QSize(1366, 768) << "2" << false;
    QTest::newRow("800x600 at 2") << QSize(800, 600) << "2" << true; // 400 wide
}

void ScreensTest::WindowsFitTheScreen()
{
    QFETCH(QSize, screen);
    QFETCH(QString, scale);
    QFETCH(bool, sideways);
    Desktop desktop(screen);
    QVERIFY2(desktop.Start(), "Xvfb and openbox do not start");
    QVERIFY2(orv_xtest::RunOnDesktop(desktop, kWindowsRun,
                                         QString("%1x%2%3").arg(screen.width()).arg(screen.height()).arg(sideways ? " sideways" : ""),
                                         scale),
             qPrintable(QString("a window does not fit %1x%2 at scale %3").arg(screen.width()).arg(screen.height()).arg(scale)));
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(kWindowsRun)) {
        QApplication app(argc, argv);
        WindowsTest test;
        return QTest::qExec(&test, argc, argv);
    }
    QCoreApplication app(argc, argv);
    ScreensTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_fit_test.moc"
