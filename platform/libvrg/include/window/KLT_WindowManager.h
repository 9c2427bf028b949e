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
// X, its _NET_FRAME_EXTENTS), in the window's device-independent pixels (rounded up); null where
// the platform does not tell.
QMargins KLT_WindowFrameExtents(const QWindow *window);

// Where the window is now as the display holds it (under X: inside its frame, in the root
// window's coordinates), in the window's device-independent pixels; null where the platform
// does not tell. Qt's own record may lag behind while the window manager moves the window.
QRect KLT_WindowPlace(const QWindow *window);

// Tells when the display reports a change of one top-level widget's window under X, before Qt
// handles the report: its frame (_NET_FRAME_EXTENTS) or its place (a ConfigureNotify, the
// window manager's own included: Qt makes no event of a real move or resize it has already
// recorded from the window manager's synthetic report), or the window manager's request to
// close it (WM_DELETE_WINDOW: Qt drops one for a window that a modal dialog blocks). Tells
// nothing on other platforms. Watches from construction to destruction.
class KLT_WindowWatch : public QAbstractNativeEventFilter
{
public:
    enum Change { Frame, Place, CloseAsked };
    KLT_WindowWatch(const QWidget *widget, std::function<void(Change)> told);
    ~KLT_WindowWatch() override;
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *result) override;

private:
    const QWidget *m_widget;
    std::function<void(Change)> m_told;
    unsigned m_extentsAtom = 0; // interned at the first report
    unsigned m_protocolsAtom = 0, m_deleteAtom = 0; // interned at the first client message
};
