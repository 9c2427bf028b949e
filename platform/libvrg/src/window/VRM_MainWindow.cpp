#include "VRM_MainWindow.h"

#include "KLT_HelpDlg.h"
#include "KLT_Images.h"
#include "KLT_Path.h"
#include "KLT_MessageBox.h"
#include "KLT_RunningOperation.h"
#include "KLT_ScreenFit.h"
#include "KLT_WindowManager.h"
#include "VRM_ConfigUser.h"
#include "VRM_Product.h"
#include "VRM_UpdateNotice.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDataStream>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStackedWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <cstdio>
#include <cstring>

VRM_MainWindow::VRM_MainWindow(VRM_ConfigUser *config_user) : m_configUserBase(config_user)
{
    m_nValid = 1;
    m_baseErrors = KLT_GetReportCount(KLT_LOG_ERROR);
    // Page 0 is empty; the update notice is page 1.
    m_noticeStack = new QStackedWidget(this);
    m_noticeStack->addWidget(new QWidget(m_noticeStack));
    m_updateNotice = new VRM_UpdateNotice(m_noticeStack);
    m_noticeStack->addWidget(m_updateNotice);
    connect(m_updateNotice, &QToolButton::clicked, this,
            [this] { VRM_CheckProductUpdate(this, &m_config, m_configUserBase, &m_update); });
    menuBar()->setCornerWidget(m_noticeStack, Qt::TopRightCorner);
    m_noticeStack->hide();
    // Every other top-level window is fitted onto the screen as it shows; this one fits itself.
    KLT_WindowFitter::Install();
    KLT_WindowFitter::SetFitsItself(this);
    m_windowWatch = std::make_unique<KLT_WindowWatch>(this, [this](KLT_WindowWatch::Change change) { WindowChanged(change); });
}

VRM_MainWindow::~VRM_MainWindow()
{
    SetUpdateManager(nullptr);
}

void VRM_MainWindow::SetUpdateManager(VRM_UpdateManager *manager)
{
    if (m_updateManager && m_updateManager != manager) {
        m_updateManager->StopAll();
        delete m_updateManager;
    }
    m_updateManager = manager;
}

void VRM_MainWindow::ShowUpdateNotice()
{
    m_updateNotice->SetUpdate(&m_update);
    m_noticeStack->setCurrentWidget(m_updateNotice);
    m_updateNotice->show();
    m_noticeStack->show();
}

int VRM_MainWindow::ParseCommandLine(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setApplicationDescription("Disk space analyser");
    const QCommandLineOption execute("execute", "Runs the profile of that id or exact name.", "profile");
    const QCommandLineOption shell("shell", "Reads a shell command file whose Inputs replace the inputs of \"Default Profile\".",
                                   "file");
    const QCommandLineOption update("update", "Removes an installed update package.", "file");
    const QCommandLineOption analyze("analyze", "Analyzes the directories given after it (the file manager's action).");
    parser.addOption(execute);
    parser.addOption(shell);
    parser.addOption(update);
    parser.addOption(analyze);
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "%s\n", parser.errorText().toLocal8Bit().constData());
        return 0;
    }
    if (parser.isSet(analyze) && !parser.isSet(shell)) {
        // The directories become a shell command file of this process's own temporary directory.
        if (parser.positionalArguments().isEmpty()) {
            std::fprintf(stderr, "No directory to analyze\n");
            return 0;
        }
        std::string file = WriteAnalyzeShellFile(parser.positionalArguments());
        if (file.empty())
            return 0;
        m_params.Clear();
        return m_params.AddField("shell", file.c_str(), 0) ? 1 : 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "Unexpected argument: %s\n", parser.positionalArguments().first().toLocal8Bit().constData());
        return 0;
    }
    m_params.Clear();
    for (const QCommandLineOption *o : {&execute, &shell, &update}) {
        if (parser.isSet(*o)) {
            QByteArray value = parser.value(*o).toUtf8();
            if (!m_params.AddField(o->names().first().toUtf8().constData(), value.constData(), 0))
                return 0;
        }
    }
    return 1;
}

std::string VRM_MainWindow::WriteAnalyzeShellFile(const QStringList &paths)
{
    KLT_ConfigObj shell("ShellCommand", nullptr);
    KLT_ConfigObj *inputs = shell.AddConfigObj("Inputs");
    if (!inputs)
        return "";
    for (const QString &path : paths) {
        KLT_ConfigObj *input = inputs->AddConfigObj("Input");
        QByteArray bytes = QFile::encodeName(QFileInfo(path).absoluteFilePath());
        if (!input || !input->AddField("Path", bytes.constData(), 0))
            return "";
    }
    char dir[4096] = {};
    if (!KLT_GetTempDir(dir, sizeof dir, 1))
        return "";
    std::string file = std::string(dir) + "/analyze.msx";
    KLT_U32 error = 0;
    if (!shell.Save(file.c_str(), KLT_GetDck(), &error)) {
        std::fprintf(stderr, "Cannot write the shell command file (ERR:%u)\n", error);
        return "";
    }
    return file;
}

int VRM_MainWindow::DoCheckUpdates()
{
    return 1;
}

int VRM_MainWindow::UpdateWindowTitle()
{
    setWindowTitle(QString::fromUtf8(VRM_GetProductName(m_config.GetProductType())));
    return 1;
}

int VRM_MainWindow::FitOnScreen(const QRect &place)
{
    // Until the window manager has framed the window its frame is a guess: placed again once
    // the real one is known.
    m_fitPending = !KLT_FitOnScreen(this, place);
    return 1;
}

bool VRM_MainWindow::event(QEvent *event)
{
    const bool handled = QMainWindow::event(event);
    // Restored from maximised: the window manager puts the window back at its normal place,
    // which was fitted with a guessed frame when the window came up maximised. The window
    // manager tells the new state, the new frame and the normal place in an order of its own,
    // and Qt may show the window (and record its place) in between: the place the display
    // holds is fitted, not Qt's record, until it lies on the screen with its frame.
    const QEvent::Type type = event->type();
    const bool placed = type == QEvent::Move || type == QEvent::Resize || type == QEvent::WindowStateChange;
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        m_wasLarge = true;
        m_fitRestored = m_fitNewFrame = false;
        if (placed)
            RecordLargeSize();
    } else if (m_wasLarge) {
        m_wasLarge = false;
        m_fitRestored = true;
        m_restoredFits = 0;
        m_restoredMargins = KLT_KnownFrameMargins(this);
    }
    if (!(type == QEvent::Move || type == QEvent::Resize || type == QEvent::Paint || type == QEvent::WindowActivate ||
          type == QEvent::WindowStateChange) ||
        !(m_fitPending || m_fitRestored) || !isVisible())
        return handled;
    if (m_fitRestored) {
        FitRestored();
        return handled;
    }
    // The first events after the window manager framed the window: the frame now known.
    if (!KLT_KnownFrameMargins(this).isNull())
        FitOnScreen();
    else if (type == QEvent::Paint)
        m_fitPending = false; // shown without a frame: the guess was the place
    return handled;
}

void VRM_MainWindow::FitRestored()
{
    // Not while the window still has its maximised size (a fit then would override the normal
    // place to come), nor before it has a frame.
    const QRect shown = Shown();
    const QMargins margins = KLT_KnownFrameMargins(this);
    if (shown.size() == m_largeSize || margins.isNull())
        return;
    // Only a place that Qt has recorded too: between the window manager's steps, or before an
    // ask of ours has reached the display, the two differ and more reports are to come.
    const QRect recorded = geometry();
    // Pixels scaled by a fractional ratio may round apart by one.
    const qreal ratio = devicePixelRatioF();
    const int slack = ratio == std::floor(ratio) ? 0 : 1;
    auto near = [slack](int a, int b) { return std::abs(a - b) <= slack; };
    if (!near(shown.x(), recorded.x()) || !near(shown.y(), recorded.y()) || !near(shown.width(), recorded.width()) ||
        !near(shown.height(), recorded.height()))
        return;
    // Done once the place holds, or after a few asks where the window manager keeps its own.
    const QRect frame = shown.marginsAdded(margins), placed = KLT_PlaceOnScreen(frame);
    if (placed == frame || m_restoredFits >= kRestoredFits) {
        m_fitRestored = false;
        m_fitNewFrame = margins == m_restoredMargins;
        return;
    }
    // Qt asks only for a place other than the one it records: a fit made again while the
    // display has yet to show the last ask asks nothing.
    if (recorded != placed.marginsRemoved(margins))
        ++m_restoredFits;
    FitOnScreen(shown);
}

bool VRM_MainWindow::RefuseCloseForOperation()
{
    return KLT_RunningOperation::RefuseClose();
}

QRect VRM_MainWindow::Shown() const
{
    const QRect known = KLT_WindowPlace(windowHandle());
    return known.isValid() ? known : geometry();
}

void VRM_MainWindow::RecordLargeSize()
{
    // The maximised size: where the window's frame fills the screen. The window manager tells
    // the size and the frame in steps of its own: looked at after each.
    if (!isVisible())
        return;
    const QRect shown = Shown(), frame = shown.marginsAdded(KLT_KnownFrameMargins(this));
    if (frame == KLT_ScreenAreaFor(frame))
        m_largeSize = shown.size();
}

void VRM_MainWindow::WindowChanged(KLT_WindowWatch::Change change)
{
    // Told before Qt has handled the report: looked at once it has. A real move or resize after
    // the window manager's synthetic report of it makes no Qt event, so a restore's fit is also
    // made again here.
    // The window manager asks the window to close while a modal dialog blocks it: Qt drops the
    // request, which is taken here while an operation runs.
    if (change == KLT_WindowWatch::CloseAsked) {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal != this)
            RefuseCloseForOperation();
        return;
    }
    const bool frame = change == KLT_WindowWatch::Frame;
    QMetaObject::invokeMethod(
        this,
        [this, frame] {
            if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
                RecordLargeSize();
            else if (m_fitRestored) {
                if (isVisible())
                    FitRestored();
            } else if (frame && m_fitNewFrame) {
                m_fitNewFrame = false;
                FitOnScreen(Shown());
            }
        },
        Qt::QueuedConnection);
}

namespace {

// The normal place (the window inside its frame) and the maximised flag from Qt's geometry
// record, as saveGeometry() writes it.
bool ReadKeptRecord(const QByteArray &record, QRect *place, int *maximized)
{
    QDataStream stream(record);
    stream.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    QRect frame, normal, shown;
    qint32 screen = 0, screenWidth = 0;
    quint8 max = 0, full = 0;
    stream >> magic >> major >> minor >> frame >> normal >> screen >> max >> full;
    if (major >= 2)
        stream >> screenWidth;
    if (major >= 3)
        stream >> shown;
    if (stream.status() != QDataStream::Ok || magic != 0x1D9D0CB || major < 1)
        return false;
    // A maximised or full-screen window's own size is the screen's: its normal one is kept.
    const QRect kept = (max || full || major < 3) ? normal : shown;
    if (!kept.isValid())
        return false;
    *place = kept;
    *maximized = max ? 1 : 0;
    return true;
}

} // namespace

int VRM_MainWindow::RestoreKeptGeometry(const char *kept, const QMargins &margins, int *maximized)
{
    // Qt's own record, as saveGeometry() makes it: the window inside its frame, which every
    // window manager places exactly where it was.
    const QByteArray::FromBase64Result state =
        QByteArray::fromBase64Encoding(QByteArray(kept), QByteArray::AbortOnBase64DecodingErrors);
    QRect place;
    if (state && !state.decoded.isEmpty() && restoreGeometry(state.decoded)) {
        *maximized = isMaximized() ? 1 : 0;
        // Qt moves a place whose title bar, of a height of its own in its scaled pixels, would
        // stand above the screen. Where the kept place fits the screen with the frame guessed
        // here (and fitted again once it is known), it stays where it was.
        int max = 0;
        const Qt::WindowStates states = windowState();
        if (ReadKeptRecord(state.decoded, &place, &max) && place != normalGeometry() &&
            KLT_PlaceOnScreen(place.marginsAdded(margins)) == place.marginsAdded(margins)) {
            setWindowState(states & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
            setGeometry(place);
            setWindowState(states);
        }
        if (*maximized || isFullScreen())
            return 1;
    } else if (state && !state.decoded.isEmpty() && ReadKeptRecord(state.decoded, &place, maximized)) {
        // Qt refuses a record made on a screen much wider or narrower than this one: the
        // window keeps its size, centred on the primary screen.
        QScreen *screen = QGuiApplication::primaryScreen();
        QRect frame(QPoint(), place.size().expandedTo(minimumSize()).grownBy(margins));
        frame.moveCenter(screen->availableGeometry().center());
        setGeometry(frame.marginsRemoved(margins));
    } else {
        // The earlier form "x y width height maximised": the frame's top-left corner and the
        // size inside the frame.
        int x = 0, y = 0, w = 0, h = 0, max = 0;
        if (std::sscanf(kept, "%d %d %d %d %d", &x, &y, &w, &h, &max) != 5 || w <= 0 || h <= 0)
            return 0;
        setGeometry(QRect(QPoint(x + margins.left(), y + margins.top()), QSize(w, h).expandedTo(minimumSize())));
        *maximized = max ? 1 : 0;
    }
    return 1;
}

int VRM_MainWindow::SetupGeometry(QApplication *, int *maximized)
{
    // The platform window first: a platform that knows the frame before the window shows
    // tells it now.
    winId();
    const QMargins margins = KLT_FrameMargins(this);
    int max = 0;
    const char *kept = m_configUserBase ? m_configUserBase->GetGuiGeometry() : "";
    if (QGuiApplication::screens().isEmpty() || !RestoreKeptGeometry(kept, margins, &max)) {
        // None kept (or none readable): the frame centred on the primary screen.
        max = 0;
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), size().grownBy(margins));
            frame.moveCenter(screen->availableGeometry().center());
            setGeometry(frame.marginsRemoved(margins));
        }
    }
    // Wherever it came from, the window's frame fits the screen that shows it (a maximised
    // window's normal place too).
    FitOnScreen();
    if (maximized)
        *maximized = max;
    return 1;
}

int VRM_MainWindow::SaveGeometry()
{
    if (!m_configUserBase)
        return 1;
    // Qt's record of the window inside its frame (and the normal place of a maximised one),
    // as base64 text.
    m_configUserBase->SetGuiGeometry(saveGeometry().toBase64().constData());
    return 1;
}

int VRM_MainWindow::AddHelpMenu()
{
    QMenu *help = menuBar()->addMenu("&Help");
    QAction *page = help->addAction(KLT_LoadIcon("ask_16px.png"), "&Help ...", this, &VRM_MainWindow::OnlineHelp);
    // The key command HELP: a window that shows its keys in the menus shows that one here.
    page->setProperty("command", 21u);
    help->addSeparator();
    help->addAction(KLT_LoadIcon("orvmain_16px.png"), "&About ...", this, &VRM_MainWindow::AboutProduct);
    return 1;
}

int VRM_MainWindow::SetStatusString(KLT_U32, const char *)
{
    return 1;
}

int VRM_MainWindow::PlayNotificationSound(KLT_U32)
{
    return 1;
}

int VRM_MainWindow::ErrorCallback(void *)
{
    return 1;
}

KLT_U32 VRM_MainWindow::GetReportedMessages() const
{
    return KLT_GetReportCount(KLT_LOG_ERROR) - m_baseErrors;
}

void VRM_MainWindow::ViewMessageConsole()
{
    if (!m_console) {
        m_console = new KLT_MessageConsole(this, &m_messages);
        connect(m_console, &QDialog::finished, this, [this] { m_consoleFlag = 0; });
    }
    m_messages.SetLimit(m_maxLogMessage);
    m_console->UpdateView();
    m_console->ShowAbove(this);
    m_consoleFlag = 1;
}

void VRM_MainWindow::OnlineHelp()
{
    // The help that ships with the program: it needs no network and no browser.
    if (!m_help)
        m_help = new KLT_HelpDlg(this);
    m_help->show();
    m_help->raise();
    m_help->activateWindow();
}

void VRM_MainWindow::AboutProduct()
{
    QString text = QString("%1 %2").arg(QString::fromUtf8(VRM_GetProductName(m_config.GetProductType())),
                                        QString::fromUtf8(VRM_PRODUCT_VERSION));
    QByteArray t = text.toUtf8();
    KLT_MessageBox(this, QMessageBox::Information, "About", t.constData());
}
