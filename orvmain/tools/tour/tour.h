// The screenshot tour's scene registry. Each file under tools/tour/ registers scenes:
//
//   ORV_TOUR_SCENE(MyDialogs, 500)
//   {
//       MyDlg dialog(tour.window);
//       dialog.show();
//       TourShot(&dialog, "my-dialog");
//   }
//
// Scenes run in ascending order on one main window and one home. Before order 100 the window is
// idle with the fixture tree as the default profile's input; from order 200 on it holds a finished
// scan of that tree (the last scan "Completed With Errors": the profile also names a missing input).
#pragma once

#include "KLT_SizeGui.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTest>

#include <functional>

struct TourContext
{
    QApplication *app = nullptr;
    KLT_SizeGui *window = nullptr;
    QString home;   // the private HOME of the tour
    QString tree;   // the fixture tree scanned by the main scenes
};

using TourSceneFn = void (*)(TourContext &tour);
int TourRegister(const char *name, int order, TourSceneFn run);

// Saves a picture of a widget as <name>.png; a blank or unsaved picture fails the tour.
void TourShot(QWidget *widget, const char *name);
// Resizes a shown window for its picture, as far as the screen holds it.
void TourResize(QWidget *window, const QSize &size);
// Counts a failure of the tour with a message.
void TourFail(const char *what);
// Waits until done() holds, else (after two minutes, far beyond need) fails the tour.
void TourWait(const std::function<bool()> &done, const char *what);

// Answers every message box with the given button while it lives.
struct TourBoxAnswer
{
    explicit TourBoxAnswer(QMessageBox::StandardButton answer);
    ~TourBoxAnswer();
};

KLT_SizeCommand *TourDefaultProfile(KLT_SizeGui *w);

#define ORV_TOUR_SCENE(name, order)                                                                                    \
    static void name(TourContext &tour);                                                                               \
    static const int name##_registered = TourRegister(#name, order, name);                                             \
    static void name([[maybe_unused]] TourContext &tour)
