// Shared fixtures of the GUI tests: a private home per case, fixture trees, answered message
// boxes and a started main window.
#pragma once

#include "KLT_DeleteDlg.h"
#include "KLT_MessageBox.h"
#include "KLT_ProcessDlg.h"
#include "KLT_ScanWalker.h"
#include "KLT_SizeFilter.h"
#include "KLT_SizeDlg.h"
#include "KLT_SizeGui.h"
#include "KLT_SizeSideBar.h"
#include "KLT_Time.h"

#include <QApplication>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTimerEvent>
#include <QTreeWidget>

#include <functional>

#include <memory>

namespace orv_test {

// The deadline of every wait for work a test started (a scan, a save, a worker, a dialog to
// appear): far beyond need, so that a loaded machine is slow, not red.
inline constexpr int kLongWait = 120000;

// While it lives, every scan holds at the scan gate after each batch of files it reports (a stop
// still ends it); Release lets the scans run on.
struct ScanHeld
{
    ScanHeld() { KLT_ScanGate::Close(); }
    ~ScanHeld() { KLT_ScanGate::Open(); }
    void Release() { KLT_ScanGate::Open(); }
    // True once a scan's worker waits at the gate: its first batch of files is counted.
    bool Reached() { return KLT_ScanGate::WaitHeld(1, kLongWait) != 0; }
};

// While it lives, every filter pass waits at the filter gate before its walk (a stop still ends
// it); Release lets the passes run.
struct FilterHeld
{
    FilterHeld() { KLT_FilterGate::Close(); }
    ~FilterHeld() { KLT_FilterGate::Open(); }
    void Release() { KLT_FilterGate::Open(); }
    // True once a pass waits at the gate.
    bool Reached() { return KLT_FilterGate::WaitHeld(1, kLongWait) != 0; }
};

// The analysis has ended and so has the save of its report behind the results, whose end the
// poll shows late: the status text, the process status pane and the reports pane are final.
inline bool AnalysisEnded(KLT_SizeGui *w)
{
    return !w->IsRunning() && !w->IsSavingReport();
}

// One run of the window's poll, as its 50 ms timer makes it.
inline void Tick(KLT_SizeGui *w)
{
    QTimerEvent tick(w->GetTimerId());
    QCoreApplication::sendEvent(w, &tick);
}

// Runs fn on the next modal dialog of type T once it shows (looked for every 10 ms, given up
// after kLongWait).
template <class T> void OnDialog(std::function<void(T *)> fn)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, fn, deadline = QDeadlineTimer(kLongWait)] {
        T *d = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!d && !deadline.hasExpired())
            return;
        timer->stop();
        timer->deleteLater();
        if (d)
            fn(d);
    });
    timer->start();
}

// A process dialog that stays open at its end is closed with its Close button once its work has
// ended (the button shows then).
inline void CloseWhenEnded(KLT_ProcessDlg *dialog)
{
    auto *timer = new QTimer(dialog);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, dialog, [dialog, timer] {
        if (!dialog->GetCloseButton()->isVisible())
            return;
        timer->stop();
        dialog->GetCloseButton()->click();
    });
    timer->start();
}

// While it lives, every process dialog that runs to its end is closed with its Close button once
// the run has ended, as by a user who has read the result: counts the dialogs run and those so
// closed, and keeps the status rows ("label=value") and the status text the last one showed
// when it was closed.
struct ResultsRead
{
    ResultsRead()
    {
        KLT_ProcessDlg::s_beforeRun = [this](KLT_ProcessDlg *dialog) {
            ++shown;
            QObject::connect(dialog->GetCloseButton(), &QPushButton::clicked, dialog, [this, dialog] {
                if (dialog->property("read").toBool())
                    return;
                dialog->setProperty("read", true);
                ++read;
                rows.clear();
                auto *view = dialog->findChild<QTreeWidget *>();
                for (int i = 0; view && i < view->topLevelItemCount(); ++i)
                    rows << view->topLevelItem(i)->text(0) + "=" + view->topLevelItem(i)->text(1);
                text.clear();
                for (QLabel *label : dialog->findChildren<QLabel *>())
                    text += label->text();
            });
            CloseWhenEnded(dialog);
        };
    }
    ~ResultsRead() { KLT_ProcessDlg::s_beforeRun = {}; }
    ResultsRead(const ResultsRead &) = delete;
    ResultsRead &operator=(const ResultsRead &) = delete;
    int shown = 0;
    int read = 0;
    QStringList rows;
    QString text;
};

// Counts the widgets of type T (that `match` picks, when given) shown while it lives, however
// briefly they stay; with `reject` each is rejected as it shows.
template <class T> struct Shown : QObject
{
    explicit Shown(bool reject = false, std::function<bool(T *)> match = {}) : m_reject(reject), m_match(std::move(match))
    {
        qApp->installEventFilter(this);
    }
    ~Shown() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (T *w = dynamic_cast<T *>(object); w && (!m_match || m_match(w))) {
                ++count;
                if (m_reject)
                    QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
            }
        return false;
    }
    int count = 0;
    bool m_reject;
    std::function<bool(T *)> m_match;
};

// The profile dialog accepts the profile as it is unless a test drives it itself.
inline const int kAcceptProfiles = (KLT_SizeDlg::SetExecHook([](KLT_SizeDlg *) { return 1; }), 0);

// A private home for one window: HOME and the XDG directories point into a new directory. The
// clock stands still meanwhile: a report made before midnight would be of another day than the
// operations that follow it, which then ask whether to go on.
struct Home
{
    Home()
    {
        for (const char *v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            qunsetenv(v);
        qputenv("HOME", dir.path().toUtf8());
        KLT_SetAbsTimeOverride(KLT_GetAbsTime());
    }
    ~Home() { KLT_SetAbsTimeOverride(0); }
    Home(const Home &) = delete;
    Home &operator=(const Home &) = delete;
    QString Path(const QString &rel) const { return dir.path() + "/" + rel; }
    QTemporaryDir dir;
};

// A tree of files: n files of the extensions in turn, in one directory.
inline QString MakeTree(const Home &home, const QString &name, int files, int dirs = 0)
{
    QString root = home.Path(name);
    QDir().mkpath(root);
    const char *ext[] = {"txt", "png", "mp3", "pdf", "zip", "log", "c", "h", "jpg", "csv", "xml", "md"};
    for (int i = 0; i < files; ++i) {
        QFile f(QString("%1/file%2.%3").arg(root).arg(i, 3, 10, QChar('0')).arg(ext[i % 12]));
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(100 + i * 7, 'x'));
    }
    for (int d = 0; d < dirs; ++d) {
        QString sub = QString("%1/dir%2").arg(root).arg(d);
        QDir().mkpath(sub);
        QFile f(sub + "/inner.bin");
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(1000 * (d + 1), 'y'));
    }
    return root;
}

// Answers every message box and records it.
struct Boxes
{
    Boxes()
    {
        KLT_SetMessageBoxHook([this](QMessageBox *, QMessageBox::Icon, const QString &title, const QString &text) {
            seen << title + "|" + text;
            return answer;
        });
    }
    ~Boxes() { KLT_SetMessageBoxHook({}); }
    bool Saw(const QString &fragment) const
    {
        for (const QString &s : seen)
            if (s.contains(fragment))
                return true;
        return false;
    }
    QStringList seen;
    QMessageBox::StandardButton answer = QMessageBox::Ok;
};

inline std::unique_ptr<KLT_SizeGui> StartWindow()
{
    auto window = std::make_unique<KLT_SizeGui>();
    if (!window->Init())
        return nullptr;
    window->GetUserConfig()->SetFirstStart(0);
    if (!window->StartGui(nullptr))
        return nullptr;
    return window;
}

inline KLT_SizeCommand *DefaultProfile(KLT_SizeGui *w)
{
    KLT_SizeCommand *profile = nullptr;
    w->GetUserConfig()->GetCommand("Default Profile", &profile);
    return profile;
}

inline void SetInputs(KLT_SizeGui *w, const QStringList &inputs)
{
    KLT_SizeCommand *profile = DefaultProfile(w);
    profile->GetInputs()->Clear();
    for (const QString &in : inputs)
        profile->AddInput(0, in.toUtf8().constData());
    profile->SetFileDelay(0);
    profile->SetMaxScanThreads(2);
    w->GetSideBar()->SelectProfile(profile->GetId(), 1);
}

// The rows of the next popup menu (and of its submenus) as they read, then closes it. keys
// gets the first entry that does not mark exactly one Alt key of its own in its menu ("" when
// every entry does).
inline void CaptureMenu(QStringList *rows, QString *keys = nullptr)
{
    QTimer::singleShot(20, [rows, keys] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu) {
            CaptureMenu(rows, keys);
            return;
        }
        std::function<void(QMenu *, const QString &)> walk = [&](QMenu *m, const QString &indent) {
            QSet<QChar> taken;
            for (QAction *a : m->actions()) {
                if (a->isSeparator()) {
                    *rows << indent + "-";
                    continue;
                }
                const QString text = a->text();
                const qsizetype mark = text.indexOf('&');
                const QChar key = mark >= 0 && mark + 1 < text.size() ? text.at(mark + 1).toLower() : QChar();
                if (keys && keys->isEmpty() && (text.count('&') != 1 || key.isNull() || taken.contains(key)))
                    *keys = text;
                taken.insert(key);
                *rows << indent + QString(text).remove('&') + (a->isEnabled() ? "" : " (off)");
                if (a->menu())
                    walk(a->menu(), indent + "  ");
            }
        };
        walk(menu, "");
        menu->close();
    });
}

// The choices that the delete question shows made when Delete and then Shift+Delete are pressed
// in a list ("trash", "permanent", "wipe"; "" where no question came); each question is
// cancelled.
inline QStringList DeleteKeyChoices(QWidget *list)
{
    QStringList choices;
    for (Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
        QString choice;
        Shown<KLT_DeleteDlg> asked(true, [&choice](KLT_DeleteDlg *d) {
            choice = d->GetTrashButton()->isChecked() ? "trash" : d->GetPermanentButton()->isChecked() ? "permanent" : "wipe";
            return true;
        });
        QTest::keyClick(list, Qt::Key_Delete, modifiers);
        choices << choice;
    }
    return choices;
}

} // namespace orv_test
