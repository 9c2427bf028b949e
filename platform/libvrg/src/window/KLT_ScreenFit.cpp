#include "KLT_ScreenFit.h"

#include "KLT_WindowManager.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

constexpr char kFitsItself[] = "klt_fitsItself";
constexpr char kFitPending[] = "klt_fitPending";
constexpr char kFitScroll[] = "klt_fitScroll";

// Squared distance from a point to a rectangle (0 inside it).
long long DistanceSquared(const QRect &area, const QPoint &p)
{
    const long long dx = p.x() < area.left() ? area.left() - p.x() : p.x() > area.right() ? p.x() - area.right() : 0;
    const long long dy = p.y() < area.top() ? area.top() - p.y() : p.y() > area.bottom() ? p.y() - area.bottom() : 0;
    return dx * dx + dy * dy;
}

// A least size the window sets itself stands in for its layout's, and may be smaller: a dialog
// that Qt sizes at its show to two thirds of a small screen then cuts its texts. Its layout's
// least size holds as well (the content scrolls where that is larger than the screen).
void KeepLayoutLeast(QWidget *window)
{
    const QLayout *layout = window->layout();
    if (!layout || qobject_cast<QMainWindow *>(window) || layout->sizeConstraint() != QLayout::SetDefaultConstraint)
        return;
    const QSize least = window->minimumSize().expandedTo(layout->totalMinimumSize());
    if (least != window->minimumSize())
        window->setMinimumSize(least);
}

// A window whose layout needs more room than `room` gets its content into a scroll area that
// fills it: the content keeps its least size and scrolls, the window can shrink. A main
// window's own layout stays (its central widget gives way).
void ScrollWhenLarger(QWidget *window, const QSize &room)
{
    QLayout *layout = window->layout();
    if (!layout || qobject_cast<QMainWindow *>(window) || window->findChild<QScrollArea *>(kFitScroll))
        return;
    const QSize least = layout->totalMinimumSize();
    if (least.width() <= room.width() && least.height() <= room.height())
        return;
    auto *scroll = new QScrollArea(window);
    scroll->setObjectName(kFitScroll);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto *content = new QWidget;
    content->setLayout(layout); // takes the layout, and its widgets, from the window
    scroll->setWidget(content);
    auto *outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    outer->activate();
}

} // namespace

QRect KLT_ScreenAreaFor(const QRect &frame)
{
    // The screen that shows most of the frame; when none shows any, the one nearest its centre.
    QRect best;
    long long bestArea = 0, bestDistance = -1;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        const QRect common = area.intersected(frame);
        const long long shown = common.isEmpty() ? 0 : (long long)common.width() * common.height();
        const long long distance = DistanceSquared(area, frame.center());
        if (shown > bestArea || (bestArea == 0 && shown == 0 && (bestDistance < 0 || distance < bestDistance))) {
            best = area;
            bestArea = shown;
            bestDistance = distance;
        }
    }
    return best;
}

QRect KLT_PlaceOnScreen(const QRect &frame)
{
    const QRect best = KLT_ScreenAreaFor(frame);
    if (best.isEmpty())
        return frame;
    // The whole frame on that screen: no larger than its area, moved in from the edges it crosses.
    QRect placed(frame.topLeft(), QSize(std::min(frame.width(), best.width()), std::min(frame.height(), best.height())));
    placed.moveLeft(std::clamp(placed.left(), best.left(), best.right() + 1 - placed.width()));
    placed.moveTop(std::clamp(placed.top(), best.top(), best.bottom() + 1 - placed.height()));
    return placed;
}

QMargins KLT_KnownFrameMargins(const QWidget *window)
{
    // The display's own record where it keeps one: Qt's copy lags behind a change of the frame
    // (a window restored from maximised gets its borders back after its new state is told).
    const QWindow *handle = window->windowHandle();
    const QMargins now = KLT_WindowFrameExtents(handle);
    return !now.isNull() ? now : handle ? handle->frameMargins() : QMargins();
}

QMargins KLT_FrameMargins(const QWidget *window)
{
    const QMargins known = KLT_KnownFrameMargins(window);
    const qreal ratio = window->devicePixelRatioF() > 0 ? window->devicePixelRatioF() : 1.0;
    return known.isNull() ? QMargins(0, int(std::lround(20 / ratio)), 0, 0) : known;
}

bool KLT_FitOnScreen(QWidget *window, const QRect &place, bool move)
{
    const bool framed = !KLT_KnownFrameMargins(window).isNull();
    if (window->isFullScreen())
        return framed;
    const QMargins margins = KLT_FrameMargins(window);
    const QRect frame = (place.isValid() ? place : window->geometry()).marginsAdded(margins);
    const QRect area = KLT_ScreenAreaFor(frame);
    if (area.isEmpty())
        return framed;
    // A screen smaller than the window's least size: the least size gives way, so that the
    // whole window is on the screen (a window manager maximises a window to no less than it).
    const QSize room = area.size().shrunkBy(margins).expandedTo(QSize(1, 1));
    KeepLayoutLeast(window);
    ScrollWhenLarger(window, room);
    if (window->minimumWidth() > room.width() || window->minimumHeight() > room.height())
        window->setMinimumSize(window->minimumSize().boundedTo(room));
    // A maximised window is the window manager's to place. One that does not maximise leaves
    // it at its normal place, fitted with a guessed frame: that is placed as any other.
    if (window->isMaximized() && (!framed || KLT_WindowManagerMaximises()))
        return framed;
    const QRect placed = KLT_PlaceOnScreen(frame);
    if (placed == frame)
        return framed;
    if (move)
        window->setGeometry(placed.marginsRemoved(margins));
    else
        window->resize(placed.marginsRemoved(margins).size());
    return framed;
}

void KLT_WindowFitter::Install()
{
    static KLT_WindowFitter *fitter = nullptr;
    if (fitter || !qApp)
        return;
    fitter = new KLT_WindowFitter(qApp);
    qApp->installEventFilter(fitter);
}

void KLT_WindowFitter::SetFitsItself(QWidget *window)
{
    window->setProperty(kFitsItself, true);
}

bool KLT_WindowFitter::eventFilter(QObject *object, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (!(type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize || type == QEvent::Paint ||
          type == QEvent::WindowActivate || type == QEvent::WindowStateChange) ||
        !object->isWidgetType())
        return false;
    auto *window = static_cast<QWidget *>(object);
    if (!window->isWindow())
        return false;
    const Qt::WindowType kind = window->windowType();
    if (!(kind == Qt::Window || kind == Qt::Dialog || kind == Qt::Sheet || kind == Qt::Tool) ||
        window->property(kFitsItself).toBool())
        return false;
    // At its show (before the display maps it): fitted with the frame as far as it is known. A
    // window not placed yet only gets its size: a dialog is then centred on its parent.
    if (type == QEvent::Show) {
        if (!event->spontaneous())
            window->setProperty(kFitPending, !KLT_FitOnScreen(window, QRect(), window->testAttribute(Qt::WA_Moved)));
        return false;
    }
    // The first events after the window manager has framed and shown it: fitted with the real
    // frame at the place the display holds. A window manager tells the frame before it has put
    // the window where it goes: until it shows the window, the display's place and Qt's record
    // of it (which lags behind besides) are not the window's, and a dialog fitted there was
    // moved to the screen's corner.
    if (!window->property(kFitPending).toBool() || !window->isVisible())
        return false;
    if (!KLT_KnownFrameMargins(window).isNull()) {
        const QWindow *handle = window->windowHandle();
        if (handle && !handle->isExposed())
            return false;
        window->setProperty(kFitPending, !KLT_FitOnScreen(window, KLT_WindowPlace(handle)));
    } else if (type == QEvent::Paint)
        window->setProperty(kFitPending, false); // shown without a frame: the guess was the place
    return false;
}
