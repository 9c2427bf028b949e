// The screenshot tour: drives the real windows on a fixture home and tree and saves a picture
// of each state into a directory:
//   orvmain_tour <output directory> [scene name ...]
// The scenes are registered by the files under tour/. Every picture is checked: a missing or
// blank (nearly one-colour) picture fails the tour. Under a window manager (ORV_TOUR_WM set) each
// picture is the whole screen, and a window whose frame does not lie on the screen fails it too.
#include "tour/tour.h"

#include "KLT_DisplayConnection.h"
#include "KLT_MessageBox.h"
#include "KLT_ScreenFit.h"
#include "KLT_SizeSideBar.h"
#include "KLT_SystemInit.h"
#include "KLT_WindowManager.h"

#include <QDir>
#include <QFile>
#include <QScreen>
#include <QSet>
#include <QWindow>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct Scene
{
    const char *name;
    int order;
    TourSceneFn run;
};

std::vector<Scene> &Scenes()
{
    static std::vector<Scene> scenes;
    return scenes;
}

QString g_out;
int g_failures = 0;

bool Blank(const QImage &image)
{
    if (image.isNull() || image.width() < 50 || image.height() < 50)
        return true;
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            colours.insert(image.pixel(x, y));
            if (colours.size() > 12)
                return false;
        }
    return true;
}

void MakeTree(const QString &root)
{
    const char *ext[] = {"txt", "png", "mp3", "pdf", "zip", "log", "cpp", "h", "jpg", "csv", "xml", "iso"};
    for (int d = 0; d < 6; ++d) {
        QString dir = QString("%1/project-%2/src").arg(root).arg(d);
        QDir().mkpath(dir);
        for (int i = 0; i < 40; ++i) {
            QFile f(QString("%1/part%2.%3").arg(dir).arg(i).arg(ext[(i + d) % 12]));
            f.open(QIODevice::WriteOnly);
            f.resize(1024 * (i + 1) * (d + 1) * (i % 5 + 1));
        }
    }
    for (int i = 0; i < 30; ++i) {
        QFile f(QString("%1/notes-%2.%3").arg(root).arg(i).arg(ext[i % 12]));
        f.open(QIODevice::WriteOnly);
        f.resize(4096 * (i + 1));
    }
}

} // namespace

int TourRegister(const char *name, int order, TourSceneFn run)
{
    Scenes().push_back({name, order, run});
    return 1;
}

namespace {

// Under a window manager: the screen as the user sees it, once the window is framed there; a
// window whose frame does not lie on the screen's area fails the tour.
QImage ScreenShot(QWidget *widget, const char *name)
{
    QWidget *window = widget->window();
    QWindow *handle = window->windowHandle();
    const Qt::WindowType kind = window->windowType();
    if (handle && (kind == Qt::Window || kind == Qt::Dialog)) {
        TourWait([handle] { return !KLT_WindowFrameExtents(handle).isNull(); }, name);
        QTest::qWait(250);
        const QRect frame = KLT_WindowPlace(handle).marginsAdded(KLT_WindowFrameExtents(handle));
        const QRect area = handle->screen()->availableGeometry();
        if (!area.contains(frame)) {
            std::fprintf(stderr, "tour: %s: the window's frame %d,%d %dx%d is off the screen %dx%d\n", name, frame.x(),
                         frame.y(), frame.width(), frame.height(), area.width(), area.height());
            ++g_failures;
        }
    }
    return window->screen()->grabWindow(0).toImage();
}

} // namespace

void TourShot(QWidget *widget, const char *name)
{
    QTest::qWait(250);
    QImage image = qEnvironmentVariableIsSet("ORV_TOUR_WM") ? ScreenShot(widget, name) : widget->grab().toImage();
    QString path = g_out + "/" + name + ".png";
    if (Blank(image) || !image.save(path)) {
        std::fprintf(stderr, "tour: %s is missing or blank\n", name);
        ++g_failures;
        return;
    }
    std::printf("%s\n", path.toLocal8Bit().constData());
}

void TourResize(QWidget *window, const QSize &size)
{
    window->resize(size);
    KLT_FitOnScreen(window);
}

void TourFail(const char *what)
{
    std::fprintf(stderr, "tour: %s\n", what);
    ++g_failures;
}

void TourWait(const std::function<bool()> &done, const char *what)
{
    if (!QTest::qWaitFor(done, 120000)) {
        std::fprintf(stderr, "tour: timed out waiting for %s\n", what);
        ++g_failures;
    }
}

TourBoxAnswer::TourBoxAnswer(QMessageBox::StandardButton answer)
{
    KLT_SetMessageBoxHook([answer](QMessageBox *, QMessageBox::Icon, const QString &, const QString &) { return answer; });
}

TourBoxAnswer::~TourBoxAnswer()
{
    KLT_SetMessageBoxHook({});
}

KLT_SizeCommand *TourDefaultProfile(KLT_SizeGui *w)
{
    KLT_SizeCommand *profile = nullptr;
    w->GetUserConfig()->GetCommand("Default Profile", &profile);
    return profile;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output directory> [scene name ...]\n", argv[0]);
        return 2;
    }
    QTemporaryDir home;
    for (const char *v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qunsetenv(v);
    qputenv("HOME", home.path().toUtf8());
    KLT_PrepareDisplayConnection();
    QApplication app(argc, argv);
    g_out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_out);
    if (!KLT_InitSystem(-1))
        return 1;

    TourContext tour;
    tour.app = &app;
    tour.home = home.path();
    tour.tree = home.path() + "/Projects";
    MakeTree(tour.tree);

    auto w = std::make_unique<KLT_SizeGui>();
    if (!w->Init() || !w->StartGui(&app))
        return 1;
    tour.window = w.get();
    w->GetUserConfig()->SetFirstStart(0);
    KLT_SizeCommand *profile = TourDefaultProfile(w.get());
    profile->GetInputs()->Clear();
    profile->AddInput(0, tour.tree.toUtf8().constData());
    profile->SetFileDelay(0);
    profile->SetMaxScanThreads(2);
    w->GetSideBar()->UpdateProfileViews();
    w->GetSideBar()->SelectProfile(profile->GetId(), 1);

    // Scenes named on the command line run alone (with the main scenes they build on).
    std::vector<Scene> scenes = Scenes();
    std::stable_sort(scenes.begin(), scenes.end(), [](const Scene &a, const Scene &b) { return a.order < b.order; });
    for (const Scene &scene : scenes) {
        bool wanted = argc == 2 || scene.order < 200;
        for (int i = 2; i < argc && !wanted; ++i)
            wanted = std::strcmp(argv[i], scene.name) == 0;
        if (!wanted)
            continue;
        std::fprintf(stderr, "tour: scene %s\n", scene.name);
        scene.run(tour);
        KLT_SetMessageBoxHook({});
    }
    w->close();
    w.reset();
    return g_failures ? 1 : 0;
}
