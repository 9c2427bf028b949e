// How a top-level window fits the screen that shows it: its frame wholly on the available area
// of that screen (title bar and bottom edge reachable), its size and least size no larger than
// that area. The main window fits itself with these; every other top-level window is fitted as
// it shows (KLT_WindowFitter).
#pragma once

#include <QMargins>
#include <QObject>
#include <QRect>

class QWidget;

// The available area of the screen that shows most of the frame, or of the one nearest its
// centre when none shows any (empty without screens).
QRect KLT_ScreenAreaFor(const QRect &frame);

// The frame rectangle moved (and shrunk when larger) onto that screen's area.
QRect KLT_PlaceOnScreen(const QRect &frame);

// The frame the window manager has put around the window (null before it has framed it).
QMargins KLT_KnownFrameMargins(const QWidget *window);

// The frame as far as it is known, else a title bar of 20 of the display's pixels (a window
// manager draws its frame unscaled).
QMargins KLT_FrameMargins(const QWidget *window);

// Fits the window's frame into the available area of the screen that shows most of it: the
// least size gives way to a smaller area (the content of a window other than a main window
// scrolls when its layout cannot shrink that far), the size shrinks to it, the frame moves in
// from the edges it crosses. A full-screen window is left alone, and so is a maximised one
// where the window manager maximises. `place`: where the window is, when Qt's record of it lags
// behind; without `move` only the size is fitted. True when the frame was known, false when it
// was guessed.
bool KLT_FitOnScreen(QWidget *window, const QRect &place = QRect(), bool move = true);

// Fits every top-level window but the ones that fit themselves as it shows, and once more when
// the window manager has framed and shown it, if the frame was guessed at its show. Installed
// once on the application (Install); a window marks itself as fitting itself with SetFitsItself.
class KLT_WindowFitter : public QObject
{
    Q_OBJECT
public:
    static void Install();
    static void SetFitsItself(QWidget *window);

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    using QObject::QObject;
};
