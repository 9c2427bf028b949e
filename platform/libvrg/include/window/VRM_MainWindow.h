// The main-window base of the GUI programs: command line, product configuration, geometry,
// title, help menu, message console and the product-update check.
//
// The command line is parsed into a configuration object ("CommandLine"), one text field per
// option given: --execute=<profile>, --shell=<file>, --update=<file>. An unknown option or a
// missing value is an error. --analyze <directory>... (the file manager's action) writes the
// directories into a shell command file of the process's temporary directory and gives it as
// --shell.
#pragma once

#include "KLT_ConfigObj.h"
#include "KLT_MessageConsole.h"
#include "KLT_Object.h"
#include "KLT_Types.h"
#include "KLT_WindowManager.h"
#include "VRM_Config.h"
#include "VRM_Update.h"

#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

class QApplication;
class KLT_HelpDlg;
class QMenu;
class QStackedWidget;
class VRM_UpdateNotice;
class VRM_ConfigUser;

class VRM_MainWindow : public QMainWindow, public KLT_Object
{
    Q_OBJECT
public:
    // config_user: the window's user configuration (may not be constructed yet; only its
    // address is kept).
    explicit VRM_MainWindow(VRM_ConfigUser *config_user);
    ~VRM_MainWindow() override;

    // Fills the command-line object; 0 (with the reason on standard error) for a bad command
    // line. Qt's own options (-platform, ...) were taken by QApplication already.
    int ParseCommandLine(int argc, char **argv);
    // The shell command file of --analyze: the paths as absolute "Inputs"; "" on failure.
    static std::string WriteAnalyzeShellFile(const QStringList &paths);
    // Product updates come with the distribution's packages: nothing is started. 1.
    int DoCheckUpdates();
    // "<product name>" as the window title; 1.
    int UpdateWindowTitle();
    // Restores the geometry kept in the user configuration (the default size centred on the
    // primary screen when none is kept or it cannot be read; the kept size centred there when
    // Qt refuses a record made on a screen of another width): the window goes back where it
    // was, fitted wholly onto the screen that shows most of its frame, or the nearest one when
    // it lies off every screen; *maximized tells whether the window was maximised. Also reads
    // the earlier form "x y width height maximised" (the frame's corner, the inner size). 1.
    int SetupGeometry(QApplication *app, int *maximized);
    // Keeps the geometry in the user configuration (saved with it): Qt's saveGeometry() record
    // in base64, the window's place inside its frame and the normal one of a maximised window. 1.
    int SaveGeometry();
    // Fits the window's frame into the available area of the screen that shows most of it: the
    // minimum size gives way to a smaller screen, the size shrinks to it, the frame moves in
    // from the edges it crosses (title bar reachable). Placed again once a window manager has
    // framed the window, when the frame was not known yet. A maximised window is left to the
    // window manager when it fills the screen's area, else (a window manager that does not
    // maximise) placed the same way; restored, its normal place is fitted with the real frame
    // (once painted there, the user may move it anywhere; fitted once more when the window
    // manager gives it the normal frame only after that). `place`: where the window is, when
    // Qt's record of it lags behind. 1.
    int FitOnScreen(const QRect &place = QRect());
    // For a close of the window: true while a file operation of any window runs, until it has
    // done its last steps (KLT_RunningOperation): the close is refused, and while its process
    // dialog follows running work the close asks as the dialog's Stop does, with the work held,
    // also while a modal dialog blocks the window.
    bool RefuseCloseForOperation();
    // Appends the "Help" menu to the menu bar. 1.
    int AddHelpMenu();

    virtual int SetStatusString(KLT_U32 kind, const char *text);
    // After a file operation run in another window that may have removed these paths (its
    // inputs), however it ended: the main window shows what the disk holds there. Nothing here.
    virtual void RereadAfterOperation(const std::vector<std::string> &) {}
    virtual int PlayNotificationSound(KLT_U32 sound_type);
    virtual int ErrorCallback(void *error);

    VRM_Config *GetProductConfig() { return &m_config; }
    KLT_ConfigObj *GetParams() { return &m_params; }
    KLT_MessageCollector *GetMessages() { return &m_messages; }
    KLT_MessageConsole *GetMessageConsole() const { return m_console.data(); }
    // The help window (null until help was first asked for).
    KLT_HelpDlg *GetHelpDialog() const { return m_help; }
    // Errors logged since start: what opens the console by itself.
    KLT_U32 GetReportedMessages() const;

    // The product-update check: its manager (null when none runs; the window takes ownership),
    // the record it fills, and the notice shown at the right of the menu bar.
    VRM_UpdateManager *GetUpdateManager() const { return m_updateManager; }
    void SetUpdateManager(VRM_UpdateManager *manager);
    VRM_Update *GetUpdateRecord() { return &m_update; }
    QStackedWidget *GetNoticeStack() const { return m_noticeStack; }
    VRM_UpdateNotice *GetUpdateNotice() const { return m_updateNotice; }
    // Makes the update notice the stack's page, with the record's texts.
    void ShowUpdateNotice();

public slots:
    void ViewMessageConsole();
    void OnlineHelp();
    void AboutProduct();

protected:
    bool event(QEvent *event) override;
    // The kept geometry in either form, the frame taken to have these margins; 0 when the
    // text holds neither.
    int RestoreKeptGeometry(const char *kept, const QMargins &margins, int *maximized);

    VRM_Config m_config;
    KLT_ConfigObj m_params{"CommandLine"};
    VRM_ConfigUser *m_configUserBase;
    int m_started = 0;
    int m_commandLineStart = 0;
    KLT_U32 m_maxLogMessage = 10000;
    // Errors counted when the console last opened by itself, and whether it is open (a console
    // gone with a window that owned it is not).
    KLT_U32 m_consoleCount = 0;
    int m_consoleFlag = 0;
    KLT_MessageCollector m_messages;
    // Owned by the window, or by a modal window above it while one is up (KLT_MessageConsole).
    QPointer<KLT_MessageConsole> m_console;
    KLT_HelpDlg *m_help = nullptr;
    // The product-update check: no manager runs on this platform unless one is handed over.
    VRM_UpdateManager *m_updateManager = nullptr;
    VRM_Update m_update;
    QStackedWidget *m_noticeStack = nullptr;
    VRM_UpdateNotice *m_updateNotice = nullptr;
    KLT_U32 m_baseErrors = 0;
    // The last fit on the screen guessed the frame: it is made again once the frame is known.
    bool m_fitPending = false;
    // The window was maximised or full-screen at the last event, of that size then. Restored,
    // it is fitted at each place of another size that the display holds and Qt has recorded too,
    // until its frame lies on the screen there; when
    // its frame then is still the one it had as the state changed, once more at the next change
    // of the frame.
    bool m_wasLarge = false;
    QSize m_largeSize;
    bool m_fitRestored = false;
    int m_restoredFits = 0;
    static constexpr int kRestoredFits = 8;
    QMargins m_restoredMargins;
    bool m_fitNewFrame = false;
    void FitRestored();
    void RecordLargeSize();
    std::unique_ptr<KLT_WindowWatch> m_windowWatch;
    void WindowChanged(KLT_WindowWatch::Change change);
    // Where the window is as the display holds it, else as Qt records it.
    QRect Shown() const;
};
