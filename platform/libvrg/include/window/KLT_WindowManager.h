// What the desktop's window manager does with top-level windows, where the platform tells.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QRect>

#include <functional>

class QWidget;
class QWindow;

// Whether the window manager maximises windows itself: under X, whether it announces the
// maximised states among the ones it supports. True on platforms that place windows
// themselves (Wayland, offscreen) or that do not say.
bool KLT_WindowManagerMaximises();

// The frame the window manager has put around the window as the display holds it now (under
// X, its _NET_FRAME_EXTENTS), in the window's device-independent pixels; null where the
// platform does not tell.
QMargins KLT_WindowFrameExtents(const QWindow *window);

// Where the window is now as the display holds it (under X: inside its frame, in the root
// window's coordinates), in the window's device-independent pixels; null where the platform
// does not tell. Qt's own record may lag behind while the window manager moves the window.
QRect KLT_WindowPlace(const QWindow *window);

// Tells when the window manager changes the frame around one top-level widget's window under X
// (its _NET_FRAME_EXTENTS), before Qt handles the report. Tells nothing on other platforms.
// Watches from construction to destruction.
class KLT_FrameWatch : public QAbstractNativeEventFilter
{
public:
    KLT_FrameWatch(const QWidget *widget, std::function<void()> told);
    ~KLT_FrameWatch() override;
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *result) override;

private:
    const QWidget *m_widget;
    std::function<void()> m_told;
    unsigned m_extentsAtom = 0; // interned at the first report
};
