// Start-up, command-line modes and shut-down of the main window.
#include "KLT_SizeGui.h"

#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_Path.h"
#include "KLT_Report.h"
#include "KLT_SizeDlg.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeReportWorker.h"
#include "KLT_SizeSideBar.h"
#include "VRM_Product.h"

#include <QApplication>
#include <QCloseEvent>
#include <QTimer>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <unistd.h>

// Blocks from this size on are mapped apart from the heaps.
constexpr int kLargeBlockBytes = 1 << 20;

const char *const KLT_VIEW_STYLE =
    "QTreeView { selection-color: black; selection-background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, "
    "stop: 0.0 #b0c8d8, stop: 0.06 #dae8f4, stop: 0.87 #dae8f4, stop: 1.0 #b0c8d8); }";
const char *const KLT_PROGRESS_NORMAL_STYLE =
    "QProgressBar { color: #101010; font-weight: normal; border: 1px solid #808080; text-align: center;} "
    "QProgressBar::chunk { background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0.0 #f8fdff, stop: 0.5 "
    "#d8dddf, stop: 0.7 #d8dddf, stop: 1.0 #f8fdff); width: 1px; }";
// Put on m_clsProgress once StartAnalysis has succeeded; StopAnalysis puts
// KLT_PROGRESS_NORMAL_STYLE back.
const char *const KLT_PROGRESS_BUSY_STYLE =
    "QProgressBar { color: #302010; font-weight: bold; border: 1px solid #AE912D; text-align: center;} "
    "QProgressBar::chunk { background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0.0 #F2EBBB, stop: 0.5 "
    "#F2DA55, stop: 1.0 #F2EBBB); width: 1px; }";

// C++ initialises the base class first and then the members in the order of their declaration,
// whatever the order written here. VRM_MainWindow therefore receives the address of an
// m_configUser that is not constructed yet, while the initialiser of m_classifier already calls
// GetCustomRules() on it, so m_configUser must stay declared ahead of m_classifier.
KLT_SizeGui::KLT_SizeGui()
    : VRM_MainWindow(&m_configUser), m_configUser(&m_config, &m_params), m_reportManager(&m_config, &m_configUser, &m_params),
      m_ruleList(&m_configUser), m_sizeIcons(&m_config), m_clsIcons(&m_config), m_sizeManager(&m_config, &m_configUser, &m_params),
      m_classifier(&m_config, &m_configUser, &m_params, m_configUser.GetCustomRules()), m_sizeDisplay(0), m_filterDisplay(0),
      m_handOff(&m_classifier)
{
    setWindowIcon(KLT_LoadIcon("orvmain_16px.png"));
    m_clsIcons.SetFileSpecificIcons(0);
    m_ruleList.SetRuleLogic(0);
    // Both engine callbacks get m_handOff as their context, not the window. The window collects
    // the task events later, when UpdateInputIcons drains them.
    m_sizeManager.GetFileScanner()->SetTaskCallback(KLT_ScanHandOff::TaskCallback, &m_handOff);
    m_sizeManager.SetFileCallback(KLT_ScanHandOff::FileCallback, &m_handOff);
    // The results are shown as soon as the engine ends, not at the next poll.
    // Queued by name: the call's event is made inside Qt, as the view loader's wake is.
    m_sizeManager.SetEndCallback([this] { QMetaObject::invokeMethod(this, "OnAnalysisEnded", Qt::QueuedConnection); });
    resize(860, 620);
    setMinimumSize(860, 620);
}

// Teardown goes from what feeds the window to what it shows: poll timer, engine, report save,
// settings, then the view rows. The members are destroyed only after this body, so what the rows
// point at still exists while the models are cleared.
KLT_SizeGui::~KLT_SizeGui()
{
    if (m_timerId != -1)
        killTimer(m_timerId);
    // Goes straight to the engine, because StopAnalysis would also refill the views, start a new
    // report save and could open message boxes.
    if (m_running)
        m_sizeManager.StopProcess(1);
    // A save still running ends before the report and the store go.
    m_saveWorker.reset();
    // Must come before SaveConfig: SaveWindowConfig puts the layout id into m_configUser, and
    // SaveConfig then writes that object out.
    if (m_initialised)
        SaveWindowConfig();
    // A configuration that was never loaded is not written over the user's file.
    if (m_configReady)
        m_configUser.SaveConfig();
    if (m_sizeView)
        m_sizeView->GetModel()->Clear();
    if (m_clsView)
        m_clsView->GetModel()->Clear();
    m_classifier.StopProcess();
}

// Returns 1 after an event loop has run and ended, and 0 when start-up stopped before that, be it
// through the command line, the configuration, a profile or a cancelled dialog.
int KLT_SizeGui::Run(QApplication *app, int argc, char **argv)
{
    if (!ParseCommandLine(argc, argv))
        return 0;
    if (!Init())
        return 0;
    m_started = 1;
    char text[4096] = {};
    int result;
    // "execute" wins when both parameters are given. An empty value counts as absent, so two empty
    // values end in RunDefault.
    if (m_params.GetField("execute", text, sizeof text) && text[0])
        result = RunExecuteCommand(app, text);
    else if (m_params.GetField("shell", text, sizeof text) && text[0])
        result = RunShellCommand(app, text);
    else
        result = RunDefault(app);
    // A start that gave up has no window state worth keeping. Clearing the flag makes the
    // destructor skip SaveWindowConfig, while a configuration that was loaded is still saved.
    if (!result)
        m_initialised = 0;
    return result;
}

// Failures weigh differently here: the product configuration is required, a corrupted user
// configuration is replaced by the defaults, and a classifier or report manager that fails is only
// reported. The order matters, as the user configuration is loaded against m_config and
// LoadGuiOptions reads from m_configUser.
int KLT_SizeGui::Init()
{
    // The window lives long and frees large blocks (a tree's compression buffers, a report's
    // load): a fixed threshold keeps them mapped on their own and returned when freed, where the
    // allocator's own rising threshold would keep them in its heaps for good.
    mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
    if (!m_config.Init("orvmain") || !m_config.LoadConfig()) {
        KLT_MessageBox(nullptr, QMessageBox::Critical, "Error", "Unable to load product configuration.");
        return 0;
    }
    if (!m_configUser.Init(&m_config, nullptr)) {
        KLT_MessageBox(nullptr, QMessageBox::Critical, "Error", "Unable to load user configuration file.");
        return 0;
    }
    int loaded = m_configUser.LoadConfig(&m_config);
    // Only VRM_LOAD_FAILED leads to the reset; other results are accepted as they are. The
    // defaults are saved at once, and start-up ends if one of the three reset steps fails.
    if (loaded == VRM_LOAD_FAILED) {
        KLT_MessageBox(nullptr, QMessageBox::Warning, "Error",
                       "User configuration file is corrupted.\nReseting the current user profile to the default configuration.");
        if (!m_configUser.Init(&m_config, nullptr) || !m_configUser.InitDefConfig(&m_config) || !m_configUser.SaveConfig()) {
            KLT_MessageBox(nullptr, QMessageBox::Critical, "Error", "Unable to reset user configuration file.");
            return 0;
        }
    }
    m_configReady = 1;
    if (!m_classifier.Init())
        KLT_REPORT(KLT_LOG_ERROR, "Cannot init space classifier");
    LoadGuiOptions();
    if (!m_reportManager.Init())
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::Init: Cannot initialize report manager.");
    m_initialised = 1;
    return 1;
}

int KLT_SizeGui::LoadGuiOptions()
{
    m_maxLogMessage = m_configUser.GetMaxLogMessage();
    m_messages.SetLimit(m_maxLogMessage);
    m_confirmOnClose = m_configUser.GetAdvancedOption("Show Confirmation Dialog on Close");
    return 1;
}

// Gives null for an unknown id. DoProcess relies on this: it keeps an id and looks the profile up
// late, so one that has gone in the meantime is noticed and not reached through an old pointer.
KLT_SizeCommand *KLT_SizeGui::FindProfile(KLT_U32 id)
{
    KLT_SizeCommand *profile = nullptr;
    return m_configUser.GetCommand(id, &profile) ? profile : nullptr;
}

// The match is on the exact, case-sensitive name, so a renamed default profile is not found and
// callers must be ready for null.
KLT_SizeCommand *KLT_SizeGui::FindDefaultProfile()
{
    for (auto *it = m_configUser.GetCommandList()->GetHead(); it; it = it->next)
        if (it->GetValue() && std::strcmp(it->GetValue()->GetName(), "Default Profile") == 0)
            return it->GetValue();
    return nullptr;
}

// Text made of digits alone is tried as an id first and as a name second: "12" gives the profile
// with id 12 or, failing that, one named "12", while "12a" is compared with names only.
KLT_SizeCommand *KLT_SizeGui::FindExecuteProfile(const char *text)
{
    if (!text || !*text)
        return nullptr;
    bool digits = true;
    // isdigit is undefined for negative values other than EOF, which a signed char holds for bytes
    // above 127; the cast avoids them.
    for (const char *p = text; *p; ++p)
        digits = digits && std::isdigit(static_cast<unsigned char>(*p));
    if (digits) {
        errno = 0;
        char *end = nullptr;
        unsigned long long id = std::strtoull(text, &end, 10);
        // strtoull sets errno on overflow, so an overlong run of digits skips the id search and
        // can still match a name. The upper bound also keeps out KLT_NO_ID, which DoProcess takes
        // as "no profile".
        if (errno == 0 && id < KLT_NO_ID) {
            for (auto *it = m_configUser.GetCommandList()->GetHead(); it; it = it->next)
                if (it->GetValue() && it->GetValue()->GetId() == id)
                    return it->GetValue();
        }
    }
    for (auto *it = m_configUser.GetCommandList()->GetHead(); it; it = it->next)
        if (it->GetValue() && std::strcmp(it->GetValue()->GetName(), text) == 0)
            return it->GetValue();
    return nullptr;
}

// A missing default profile is no error here: the window opens without that selection.
int KLT_SizeGui::RunDefault(QApplication *app)
{
    DoCheckUpdates();
    if (!StartGui(app))
        return 0;
    if (KLT_SizeCommand *profile = FindDefaultProfile())
        m_sideBar->SelectProfile(profile->GetId(), 1);
    QApplication::exec();
    return 1;
}

// The profile is resolved before the window is built, so a wrong argument ends in a message and no
// main window.
int KLT_SizeGui::RunExecuteCommand(QApplication *app, const char *text)
{
    KLT_SizeCommand *profile = FindExecuteProfile(text);
    if (!profile) {
        KLT_MessageBox(nullptr, QMessageBox::Warning, "Error", "Invalid Command Line");
        return 0;
    }
    m_pendingId = profile->GetId();
    DoCheckUpdates();
    if (!StartGui(app))
        return 0;
    m_commandLineStart = 1;
    m_config.SetCommandMode(1);
    // Makes StartAnalysis skip its settings dialog; DoProcess clears the flag again after the
    // attempt.
    m_cmdLineStart = 1;
    // A zero timer fires only from an event loop, so DoProcess runs inside the exec() below, with
    // the window already set up.
    QTimer::singleShot(0, this, &KLT_SizeGui::DoProcess);
    QApplication::exec();
    return 1;
}

// Starts an analysis from a file that lists the inputs. The settings dialog is shown here, before
// the main window exists, and m_cmdLineStart then keeps StartAnalysis from showing it a second
// time.
int KLT_SizeGui::RunShellCommand(QApplication *app, const char *path)
{
    KLT_ConfigObj shell("ShellCommand", nullptr);
    KLT_U32 error = 0;
    if (!shell.Load(path, KLT_GetDck(), &error))
        return 0;
    KLT_SizeCommand *profile = FindDefaultProfile();
    if (!profile) {
        KLT_REPORT(KLT_LOG_ERROR, "Cannot access default profile");
        return 0;
    }
    KLT_ConfigObj *inputs = nullptr;
    // The listed inputs replace those of the default profile; a file without "Inputs" leaves the
    // profile's own.
    if (shell.GetConfigObj("Inputs", &inputs)) {
        profile->GetInputs()->Clear();
        for (KLT_Field *f = inputs->GetHead(); f; f = f->GetNext()) {
            char path[4096] = {};
            // An entry is either a plain value that is the path itself or a nested object with a
            // "Path" field. Entries that offer neither are skipped.
            if (!f->IsConfigObj() && f->GetValue())
                profile->AddInput(0, f->GetValue());
            else if (f->IsConfigObj() && static_cast<KLT_ConfigObj *>(f)->GetField("Path", path, sizeof path))
                profile->AddInput(0, path);
        }
    }
    KLT_SizeDlg dialog(nullptr, &m_config, &m_configUser, &m_params, profile, 0);
    dialog.setWindowIcon(KLT_LoadIcon("orvmain_16px.png"));
    dialog.FillDialog(profile);
    if (dialog.exec() != 1 || !dialog.UpdateCommand(profile))
        return 0;
    m_pendingId = profile->GetId();
    m_commandLineStart = 1;
    m_cmdLineStart = 1;
    DoCheckUpdates();
    if (!StartGui(app))
        return 0;
    QTimer::singleShot(0, this, &KLT_SizeGui::DoProcess);
    QApplication::exec();
    return 1;
}

// An XDG_CACHE_HOME that is unset or relative is ignored in favour of HOME: with HOME=/home/user
// the base becomes /home/user/.cache. With neither usable the result is empty, which
// RemoveUpdatePackage takes as a refusal. The directory is not created here.
std::string KLT_SizeGui::GetUpdateDirectory()
{
    const char *cache = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (cache && cache[0] == '/')
        base = cache;
    else if (const char *home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.cache";
    else
        return std::string();
    return base + "/orvandi/updates";
}

// Returns 1 only when the file was deleted. realpath resolves symbolic links and ".." in both
// paths before they are compared, and fails for a path that does not exist, so a link inside the
// directory that leads elsewhere is judged by its target.
int KLT_SizeGui::RemoveUpdatePackage(const char *path)
{
    std::string dir = GetUpdateDirectory();
    char real_dir[PATH_MAX], real_file[PATH_MAX];
    if (dir.empty() || !path || !realpath(dir.c_str(), real_dir) || !realpath(path, real_file))
        return 0;
    // The closing slash matters: with the directory /c/updates, a file /c/updates-old/a would
    // match the bare prefix.
    std::string prefix = std::string(real_dir) + "/";
    // Only a plain file directly or deeper inside the update directory.
    if (std::strncmp(real_file, prefix.c_str(), prefix.size()) != 0 || !KLT_IsFileExists(real_file))
        return 0;
    KLT_U32 error = 0;
    return KLT_DeleteFileEx(real_file, KLT_NO_ID, &error) ? 1 : 0;
}

// CreateGui has to come first, since the message box takes the window as its parent and later
// steps use m_sideBar. A timer that cannot start ends the start-up, because the poll drives the
// progress display, the input icons and the end of a report save.
int KLT_SizeGui::StartGui(QApplication *app)
{
    CreateGui();
    KLT_Field *update = nullptr;
    if (m_params.GetFieldByName("update", &update) && update) {
        const char *path = update->GetValue() ? update->GetValue() : "";
        // A refused or failed removal is only logged, and the window still opens.
        if (RemoveUpdatePackage(path))
            KLT_MessageBox(this, QMessageBox::Information, "Message", "Update Package Successfully Installed");
        else
            KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::StartGui: not an update package of this product - %s", path);
    }
    UpdateWindowTitle();
    SetGuiLayout(m_configUser.GetLayoutId());
    int maximized = 0;
    SetupGeometry(app, &maximized);
    if (maximized)
        showMaximized();
    else
        show();
    ResizeNameColumns();
    m_sideBar->InitViews();
    m_timerId = startTimer(50);
    if (m_timerId == 0) {
        KLT_REPORT(KLT_LOG_ERROR, "Cannot start update timer");
        return 0;
    }
    m_started = 1;
    KLT_REPORT(3, "%s Started ...", VRM_GetProductName(m_config.GetProductType()));
    return 1;
}

// Goes through closeEvent, so the same refusals apply as when the user closes the window.
void KLT_SizeGui::Exit()
{
    close();
}

// Any of three things keeps the window open: another operation that refuses, an analysis that is
// not stopped, or a report save still running after its dialog. The save is checked last because
// StopAnalysis may itself have just started one.
void KLT_SizeGui::closeEvent(QCloseEvent *event)
{
    if (RefuseCloseForOperation()) {
        event->ignore();
        return;
    }
    // With m_confirmOnClose at 0 the analysis is stopped without a question. StopAnalysis also
    // returns 0 while another stop is under way, for instance with its question still open, and
    // the window then stays.
    if (m_running && !StopAnalysis(1, m_confirmOnClose)) {
        event->ignore();
        return;
    }
    // The analysis's report is stored before the window goes (or the window stays).
    if (WaitForReportSave())
        event->accept();
    else
        event->ignore();
}

// The layout id is kept only if its option is exactly 1; the geometry is saved either way. The
// side bar is tested because it may not have been created.
int KLT_SizeGui::SaveWindowConfig()
{
    if (m_sideBar)
        m_sideBar->SaveConfig();
    if (m_configUser.GetAdvancedOption("Save Last GUI Layout") == 1)
        m_configUser.SetLayoutId(m_layoutId);
    SaveGeometry();
    return 1;
}

int KLT_SizeAnalyzer::AnalyzeSizeTree(KLT_SizeCommand *, KLT_SizeReport *)
{
    KLT_REPORT(3, "KLT_SizeAnalyzer::AnalyzeSizeTree: analysis actions are not available yet");
    return 0;
}
