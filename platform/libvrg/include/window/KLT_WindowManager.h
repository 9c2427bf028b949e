// What the desktop's window manager does with top-level windows, where the platform tells.
#pragma once

#include <QMargins>

class QWindow;

// Whether the window manager maximises windows itself: under X, whether it announces the
// maximised states among the ones it supports. True on platforms that place windows
// themselves (Wayland, offscreen) or that do not say.
bool KLT_WindowManagerMaximises();

// The frame the window manager has put around the window as the display holds it now (under
// X, its _NET_FRAME_EXTENTS), in the window's device-independent pixels; null where the
// platform does not tell.
QMargins KLT_WindowFrameExtents(const QWindow *window);
