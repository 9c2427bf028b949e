// Shared fixtures of the GUI tests: a private home per case, fixture trees, answered message
// boxes and a started main window.
#pragma once

#include "KLT_MessageBox.h"
#include "KLT_SizeDlg.h"
#include "KLT_SizeGui.h"
#include "KLT_SizeSideBar.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace orv_test {

// The profile dialog accepts the profile as it is unless a test drives it itself.
inline const int kAcceptProfiles = (KLT_SizeDlg::SetExecHook([](KLT_SizeDlg *) { return 1; }), 0);

// A private home for one window: HOME and the XDG directories point into a new directory.
struct Home
{
    Home()
    {
        for (const char *v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            qunsetenv(v);
        qputenv("HOME", dir.path().toUtf8());
    }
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

inline void SetInputs(KLT_SizeGui *w, const QStringList &inputs, KLT_U32 file_delay = 0)
{
    KLT_SizeCommand *profile = DefaultProfile(w);
    profile->GetInputs()->Clear();
    for (const QString &in : inputs)
        profile->AddInput(0, in.toUtf8().constData());
    profile->SetFileDelay(file_delay);
    profile->SetMaxScanThreads(2);
    w->GetSideBar()->SelectProfile(profile->GetId(), 1);
}

} // namespace orv_test
