// The analysis lifecycle and the 50 ms poll of the main window.
#include "KLT_SizeGui.h"

#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_ProcessLogDlg.h"
#include "KLT_ProgressDlg.h"
#include "KLT_ProgressObj.h"
#include "KLT_Report.h"
#include "KLT_SizeDlg.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeReportWorker.h"
#include "KLT_SizeSideBar.h"
#include "KLT_Sounds.h"
#include "KLT_StatusWidgets.h"
#include "KLT_System.h"
#include "KLT_Path.h"
#include "VRM_UpdateNotice.h"

#include <QAction>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QTimerEvent>
#include <QToolButton>

#include <cstring>

// Serves as both start and resume: a paused analysis continues, a running one is left alone, and
// otherwise the side bar's current profile is started, or the default profile if none is selected.
void KLT_SizeGui::AnalyzeDiskSpace()
{
    if (m_running) {
        if (m_paused)
            ContinueProcess();
        return;
    }
    m_cmdLineStart = 0;
    m_commandLineStart = 0;
    KLT_SizeCommand *profile = nullptr;
    if (!m_sideBar || !m_sideBar->GetCurrentProfile(&profile))
        profile = FindDefaultProfile();
    if (!profile) {
        KLT_REPORT(KLT_LOG_ERROR, "Cannot access the default profile");
        return;
    }
    m_pendingId = profile->GetId();
    m_sideBar->SelectProfile(m_pendingId, 1);
    // Deferred so that the calling handler returns to the event loop before StartAnalysis opens
    // its modal dialog.
    QTimer::singleShot(0, this, &KLT_SizeGui::DoProcess);
}

// Returns 1 once the request is queued, not once the analysis has started. An unknown id shows up
// later in DoProcess, and a request made during an analysis is turned down by StartAnalysis.
int KLT_SizeGui::ExecuteProfile(KLT_U32 id)
{
    m_pendingId = id;
    m_cmdLineStart = 0;
    m_commandLineStart = 0;
    QTimer::singleShot(0, this, &KLT_SizeGui::DoProcess);
    return 1;
}

void KLT_SizeGui::DoProcess()
{
    if (m_pendingId == KLT_NO_ID)
        return;
    KLT_SizeCommand *profile = FindProfile(m_pendingId);
    if (!profile) {
        KLT_REPORT(KLT_LOG_ERROR, "Cannot access profile - %u", m_pendingId);
        return;
    }
    StartAnalysis(profile);
    // Cleared whether or not the analysis started, so that the next start from the window shows
    // the settings dialog again.
    m_cmdLineStart = 0;
    m_commandLineStart = 0;
}

// The analyze controls stay enabled while paused because they then mean "continue". The category
// combo is locked for the whole analysis, paused or not, since StartAnalysis reads its mode just
// once.
void KLT_SizeGui::SetRunningControls(int running, int paused)
{
    bool analyze = !running || paused;
    m_analyzeAction->setEnabled(analyze);
    m_analyzeTool->setEnabled(analyze);
    m_pauseAction->setEnabled(running && !paused);
    m_pauseTool->setEnabled(running && !paused);
    m_stopAction->setEnabled(running);
    m_stopTool->setEnabled(running);
    m_clsCombo->setEnabled(!running);
}

// Returns 1 only when the engine is running. The checks that can turn the start down, namely the
// dialog, the inputs and the pending save, come before anything is cleared, so a refusal there
// leaves the last results on screen. A failure of Init or StartProcess comes after the clearing
// and leaves the views empty.
int KLT_SizeGui::StartAnalysis(KLT_SizeCommand *profile)
{
    if (m_running || !profile)
        return 0;
    // A start from the command line skips the dialog: the profile was either named outright or
    // already edited in RunShellCommand.
    if (!m_cmdLineStart) {
        KLT_SizeDlg dialog(this, &m_config, &m_configUser, &m_params, profile, 0);
        dialog.FillDialog(profile);
        if (dialog.exec() != 1)
            return 0;
        // The dialog edited a copy; the accepted profile is kept at once.
        if (dialog.UpdateCommand(profile))
            m_configUser.SaveConfigLater(); // the GUI thread never waits on the disk
    }
    if (profile->GetInputs()->Count() == 0) {
        KLT_MessageBox(this, QMessageBox::Warning, "Error",
                       "Cannot start disk space analysis operation.\nNo input disks or directories specified.");
        return 0;
    }
    // The last analysis's report is stored before the engine lets it go.
    if (!WaitForReportSave())
        return 0;
    // The views forget their rows before the engine and the classifier free what rows point at.
    m_sizeView->GetModel()->Clear();
    m_clsView->GetModel()->Clear();
    m_sizeDisplay.Reset();
    m_filterDisplay.Clear();
    m_descendPending = 1;
    ClsResetCategories();
    m_ticks = 0;
    m_currentItem = nullptr;
    m_sizeManager.ClearAll();
    m_sizeManager.ResetAll();
    m_upTool->setEnabled(false);
    // Taken again after the reset, so that the current node belongs to the engine's present tree
    // and not to the last analysis.
    m_currentNode = m_sizeManager.GetSizeTree();
    // The mode is fixed here for the whole analysis and given to m_handOff before the engine can
    // deliver its first file.
    m_catMode = m_clsCombo->currentData().toUInt();
    m_handOff.SetCategoryMode(m_catMode);
    m_handOff.ResetClassifiedFiles();
    m_sideBar->ClearStatus();
    m_sideBar->FillStatus(&m_sizeManager);
    m_errorsButton->hide();
    m_sideBar->SelectProfile(profile->GetId(), 1);
    m_sideBar->SetInputIcons(":/images/folder_idle_16px.png");
    if (!m_sizeManager.Init(profile))
        return 0;
    m_sizeDisplay.SetSortingMode(profile->GetSortingMode());
    m_filterDisplay.SetSortingMode(profile->GetSortingMode());
    if (!m_sizeManager.StartProcess())
        return 0;
    PlayNotificationSound(0);
    // Set only after both Init and StartProcess have succeeded, so a failed start leaves the
    // controls idle and the poll does not try to finish an analysis that never began.
    m_running = 1;
    m_paused = 0;
    SetRunningControls(1, 0);
    m_statusIcon->SetActive(1);
    m_statusIcon->SetStatus(4);
    m_statusText->setText("Analyzing ...");
    UpdateStatusTexts();
    m_clsStatus->m_nPublic2 = 1;
    m_clsStatus->SetStatusString(4, "Analysis in Progress ...");
    m_clsStatus->SetActive(1);
    m_clsProgress->setStyleSheet(KLT_PROGRESS_BUSY_STYLE);
    return 1;
}

// Does nothing unless an analysis runs unpaused, so StopAnalysis can call it without checking.
// m_running stays 1 during a pause; the poll stops its progress and memory checks on m_paused.
void KLT_SizeGui::PauseProcess()
{
    if (!m_running || m_paused)
        return;
    m_sizeManager.Pause();
    m_paused = 1;
    m_statusIcon->SetActive(0);
    m_statusText->setText("Paused");
    m_clsStatus->SetStatusString(4, "Analysis Paused");
    m_clsStatus->SetActive(0);
    SetRunningControls(1, 1);
}

void KLT_SizeGui::ContinueProcess()
{
    if (!m_running || !m_paused)
        return;
    m_sizeManager.Continue();
    m_paused = 0;
    m_statusIcon->SetActive(1);
    m_statusIcon->SetStatus(4);
    m_statusText->setText("Running ...");
    m_clsStatus->SetStatusString(4, "Analysis in Progress ...");
    m_clsStatus->SetActive(1);
    SetRunningControls(1, 0);
}

void KLT_SizeGui::StopProcess()
{
    StopAnalysis(1, 1);
}

void KLT_SizeGui::ViewProcessErrors()
{
    KLT_ProcessLogDlg dialog(this, m_sizeManager.GetProcessLog());
    dialog.UpdateLogView();
    dialog.exec();
}

// Returns 1 when no analysis stands in the way, either because none ran or because the user agreed
// to stop it, and 0 when the caller must give up.
int KLT_SizeGui::StopIfRunning()
{
    return m_running ? StopAnalysis(1, 1) : 1;
}

// The one place where an analysis ends, both on request and when the engine has finished. A
// nonzero ask puts the question first; cancel is passed on to the engine. Returns 0 if nothing
// runs, a stop is already under way or the user answers No, and 1 once the results are shown.
int KLT_SizeGui::StopAnalysis(int cancel, int ask)
{
    if (!m_running || m_stopping)
        return 0;
    // The question below runs its own event loop, in which the poll goes on. This flag keeps
    // OnAnalysisEnded and a second stop request from entering here meanwhile.
    m_stopping = 1;
    if (ask) {
        // Pausing holds the engine while the question is open; ContinueProcess resumes it if the
        // answer is No.
        PauseProcess();
        if (KLT_MessageBox(this, QMessageBox::Warning, "Warning", "Disk space analysis is in progress, do you want to stop?",
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
            m_stopping = 0;
            ContinueProcess();
            return 0;
        }
    }
    m_sizeManager.StopProcess(cancel);
    // Comes after StopProcess, so that the flush also covers what the file callback delivered up
    // to the stop.
    m_handOff.FlushBatches();
    UpdateInputIcons(); // the inputs' last events, which the next poll would show too late
    KLT_SizeReport *report = m_sizeManager.GetSizeReport();
    // An analysis that found no files leaves no report in the store.
    const bool save = report->GetTotalFiles() > 0;
    m_configUser.AddTotalTasks();
    m_configUser.AddTotalFiles(m_sizeManager.GetTotalFiles());
    m_configUser.AddTotalSpace(m_sizeManager.GetTotalSpace());
    KLT_U32 status = m_sizeManager.GetProcessStatus();
    PlayNotificationSound(VRM_GetProcStatusSoundType(status));
    SetRunningControls(0, 0);
    m_clsStatus->m_nPublic2 = 0;
    m_clsStatus->SetStatusString(0, "File Categories");
    m_clsStatus->SetActive(0);
    m_clsProgress->setStyleSheet(KLT_PROGRESS_NORMAL_STYLE);
    const char *text = "Idle";
    KLT_U32 icon = 3;
    switch (status) {
    case KLT_PROCESS_READY: text = "Ready", icon = 1; break;
    case KLT_PROCESS_RUNNING: text = "Running", icon = 4; break;
    case KLT_PROCESS_CANCELED: text = "Canceled", icon = 4; break;
    case KLT_PROCESS_COMPLETED_WITH_ERRORS: text = "Completed With Errors", icon = 4; break;
    case KLT_PROCESS_ABORTED: text = "Aborted", icon = 5; break;
    default: break;
    }
    m_statusIcon->SetActive(0);
    m_statusIcon->SetStatus(icon);
    // Kept for FinishReportSave, which replaces "Saving Report ..." with it once the save has
    // ended.
    m_statusAfterSave = text;
    m_statusText->setText(save ? "Saving Report ..." : text);
    m_stopping = 0;
    // Cleared before the views are filled: the fill can run events, and a poll in between would
    // otherwise find a finished analysis still marked as running and stop it again.
    m_running = 0;
    m_descendPending = 0;
    UpdateStatusTexts();
    KLT_SizeCommand *profile = m_sizeManager.GetSizeCommand();
    if (profile->GetActionList()->Count() > 0)
        m_analyzer.AnalyzeSizeTree(profile, report);
    m_currentNode = m_sizeManager.GetSizeTree();
    m_currentItem = nullptr;
    // Goes down through levels that hold nothing but one directory, so the view opens where there
    // is something to compare. If the root holds one directory with five entries, the first pass
    // moves to that directory and the second stops at its count of 5. m_currentItem is then the
    // entry whose subtree is shown, or null at the root.
    for (;;) {
        tagKLT_SIZE_LIST_ITEM *first = m_currentNode->GetFirstItem();
        if (!first || m_currentNode->GetItemCount() != 1 || !first->GetSubTree())
            break;
        m_currentItem = first;
        m_currentNode = first->GetSubTree();
    }
    // Enabled right away if the loop above went down at least one level, so the user can go back
    // up to the skipped ones.
    m_upTool->setEnabled(m_currentNode->GetParentTree() != nullptr);
    m_sideBar->UpdateStatus(&m_sizeManager);
    FillSizeView(0);
    ClsUpdateCompleted();
    // The report is saved behind the shown results: its threads would hold up the fill's worker
    // on a busy machine.
    if (save && !DoSaveReport(m_sizeManager.GetSizeCommand(), report))
        m_statusText->setText(text);
    // The live displays go once both views show the final rows: until then the views' rows
    // are theirs (the fill of a large directory runs the events while its worker works).
    m_sizeDisplay.Reset();
    m_filterDisplay.Clear();
    UpdateStatusTexts();
    if (m_sizeManager.GetProcessLog()->GetErrorCount() > 0)
        m_errorsButton->show();
    // An aborted analysis shows the engine's own message, and the hint about missing files is then
    // left out, as an abort can be the reason that none were counted.
    if (status == KLT_PROCESS_ABORTED) {
        KLT_MessageBox(this, QMessageBox::Critical, "Error", m_sizeManager.GetStatusString());
    } else if (m_sizeManager.GetTotalFiles() == 0) {
        char message[260];
        // One input gives "directory", any other number "directories".
        std::snprintf(message, sizeof message, "There are no files in the specified director%s.",
                      profile->GetInputs()->Count() == 1 ? "y" : "ies");
        KLT_MessageBox(this, QMessageBox::Information, "Message", message);
    }
    if (report->GetActionCount() != 0) {
        KLT_U32 mode = profile->GetActionList()->GetActionsMode();
        // Mode 0 asks before the triggered actions are shown, mode 1 shows them at once, and other
        // modes leave them alone.
        if (mode == 0) {
            char message[512];
            std::snprintf(message, sizeof message,
                          "%u - of the specified disk space analysis actions triggered.\nWould you like to execute the "
                          "triggered actions now?",
                          report->GetActionCount());
            if (KLT_MessageBox(this, QMessageBox::Information, "Message", message, QMessageBox::Yes | QMessageBox::No) ==
                QMessageBox::Yes)
                ShowActions();
        } else if (mode == 1) {
            ShowActions();
        }
    }
    return 1;
}

// Empty unless set, and then called at the start of each report save. Set it only while no save is
// running, since DoOperation reads it without a lock.
std::function<void()> KLT_SizeGui::s_reportSaveStarted;

namespace {

// The store's save of a finished analysis's report, with the test hook before it writes.
class ReportSaveWorker : public KLT_SizeReportWorker
{
public:
    using KLT_SizeReportWorker::KLT_SizeReportWorker;
    // Stops the work while this class is still whole. By the time a base destructor runs, virtual
    // calls no longer reach the DoOperation below.
    ~ReportSaveWorker() override { StopAll(); }

protected:
    int DoOperation() override
    {
        if (KLT_SizeGui::s_reportSaveStarted)
            KLT_SizeGui::s_reportSaveStarted();
        return KLT_SizeReportWorker::DoOperation();
    }
};

} // namespace

// Returns 1 when the save has started, not when it is done; its outcome is handled in
// FinishReportSave. If the start fails, the worker is destroyed on return and m_saveWorker keeps
// its former value.
int KLT_SizeGui::DoSaveReport(KLT_SizeCommand *profile, KLT_SizeReport *report)
{
    // The results are shown while the report is written; whatever would change or free the
    // report or start another save waits for this one first (WaitForReportSave).
    std::unique_ptr<KLT_SizeReportWorker> worker =
        std::make_unique<ReportSaveWorker>(&m_config, &m_configUser, &m_params, &m_reportManager);
    static_cast<KLT_ProgressObj &>(*worker).SetStatusString("Saving Disk Space Analysis Report ...");
    if (!worker->AddReport(profile, report)) {
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::DoSaveReport: Cannot start save operation");
        return 0;
    }
    m_saveWorker = std::move(worker);
    return 1;
}

// Returns 1 when no save is left running, including when there was none, and 0 when the user
// closed the dialog with the save still going. On 0 the caller must leave the report alone:
// closeEvent keeps the window and StartAnalysis does not start. A failed save still gives 1, so an
// error does not block the window.
int KLT_SizeGui::WaitForReportSave()
{
    if (!m_saveWorker)
        return 1;
    if (m_saveWorker->GetProcessStatus() == KLT_PROCESS_RUNNING) {
        // The poll leaves the worker alone meanwhile: the dialog reads it.
        m_waitingForSave = 1;
        KLT_ProgressDlgEx dialog(this, m_saveWorker.get(), 1, 1);
        if (dialog.StartProcess())
            dialog.exec();
        m_waitingForSave = 0;
        // Here the worker stays in m_saveWorker, and with m_waitingForSave back at 0 a later poll
        // finishes it.
        if (m_saveWorker->GetProcessStatus() == KLT_PROCESS_RUNNING)
            return 0;
    }
    FinishReportSave();
    return 1;
}

// Called from the poll or from WaitForReportSave, whichever sees the end first; the null test
// makes a second call harmless. The worker must no longer be running, because it is destroyed
// here.
void KLT_SizeGui::FinishReportSave()
{
    if (!m_saveWorker)
        return;
    // Only KLT_PROCESS_READY counts as a stored report. A failure is logged, and the status text
    // is restored in either case.
    if (m_saveWorker->GetProcessStatus() != KLT_PROCESS_READY)
        KLT_REPORT(KLT_LOG_ERROR, "KLT_SizeGui::DoSaveReport: Cannot save disk space analysis report (ERR:%u)",
                   m_saveWorker->GetStatusCode());
    m_saveWorker.reset();
    m_statusText->setText(m_statusAfterSave);
    // The reports pane lists the new report.
    if (m_sideBar)
        m_sideBar->UpdateStatus(&m_sizeManager);
}

// Takes the events that the scan callbacks left in m_handOff and turns them into icons. Kind 0
// marks an input as active and kind 1 as ended; other kinds change nothing.
int KLT_SizeGui::UpdateInputIcons()
{
    m_handOff.DrainEvents([this](const tagKLT_SCAN_TASK_EVENT &event) {
        const char *icon = nullptr;
        if (event.kind == 0)
            icon = ":/images/folder_active_16px.png";
        else if (event.kind == 1)
            icon = event.status == 1                ? ":/images/folder_16px.png"
                   : event.error == KLT_ERR_CANCELED ? ":/images/folder_canceled_16px.png"
                                                     : ":/images/folder_error_16px.png";
        if (icon && m_sideBar)
            m_sideBar->SetInputIcon(event.path, icon);
    });
    return 1;
}

// Reached both from the engine's queued end call and from each poll. Whichever comes first does
// the work, as StopAnalysis clears m_running and the other then finds nothing to do. It passes 0
// for cancel and for ask, since the engine has already ended.
void KLT_SizeGui::OnAnalysisEnded()
{
    if (m_running && !m_stopping && m_sizeManager.GetProcessStatus() != KLT_PROCESS_RUNNING)
        StopAnalysis(0, 0);
}

// Runs one poll at once by handing timerEvent an event with the window's own timer id, which
// passes its check.
void KLT_SizeGui::PollNow()
{
    QTimerEvent event(m_timerId);
    timerEvent(&event);
}

// Ends of work come first, so a finished analysis is closed before its progress would be drawn.
// The later parts also run while no analysis does, because messages, the update check and the
// classifier go on without one.
void KLT_SizeGui::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId)
        return;
    OnAnalysisEnded(); // also an end the engine told of while a stop was being asked
    if (m_saveWorker && !m_waitingForSave && m_saveWorker->GetProcessStatus() != KLT_PROCESS_RUNNING)
        FinishReportSave();
    UpdateInputIcons();
    if (m_running && !m_paused) {
        // At 50 ms a tick, every fifth tick updates the progress about four times a second, and
        // the memory test below, on every twentieth, runs about once a second. The count starts at
        // 0, so both happen on the first tick.
        if (m_ticks % 5 == 0)
            UpdateProgressStatus();
        KLT_U64 total = 0, available = 0;
        KLT_U32 load = 0;
        // The limit is set in megabytes and compared in bytes: a minimum of 256 becomes 268435456.
        // The cast comes before the product so that it is computed in 64 bits.
        if (m_configUser.GetCheckFreeMemory() && m_ticks % 20 == 0 && KLT_GetMemoryStatus(&total, &available, &load) &&
            available < static_cast<KLT_U64>(m_configUser.GetMinFreeMemory()) * 1048576ull) {
            KLT_REPORT(KLT_LOG_ERROR, "Not enough system memory (less than %u MB)", m_configUser.GetMinFreeMemory());
            KLT_REPORT(KLT_LOG_ERROR, "Canceling all running tasks...");
            StopAnalysis(1, 0);
        }
        ++m_ticks;
    }
    KLT_U32 reported = GetReportedMessages();
    // New errors show the console where the user looks: opened, or brought above a modal window
    // that came up over it.
    if (reported > m_consoleCount && (!m_consoleFlag || !m_console || m_console->IsUnderModal())) {
        ViewMessageConsole();
        m_consoleCount = reported;
    }
    if (m_updateManager && m_updateManager->GetProcessStatus() != KLT_PROCESS_RUNNING) {
        if (m_updateManager->GetProcessStatus() == KLT_PROCESS_READY && VRM_IsNewerProduct(&m_update))
            ShowUpdateNotice();
        SetUpdateManager(nullptr);
        VRM_CheckProductUpdate(this, &m_config, &m_configUser, &m_update);
    }
    if (m_configUser.GetFirstStart()) {
        // Cleared before the dialog is queued; otherwise the next tick, due before the 100 ms
        // delay has passed, would queue it again.
        m_configUser.SetFirstStart(0);
        QTimer::singleShot(100, this, &KLT_SizeGui::ShowFirstStartDialog);
    }
    // Polled whether or not an analysis runs, because the classifier has a process status of its
    // own.
    KLT_U32 cls = m_classifier.GetProcessStatus();
    if (cls == KLT_PROCESS_RUNNING)
        ClsUpdateProgress();
    else if (cls == KLT_PROCESS_READY || cls == KLT_PROCESS_FAILED)
        ClsUpdateCompleted();
}

// Returns 0 for KLT_NO_ID and otherwise the player's result. A sound that is not listed, is
// disabled or has no file is silently skipped with 1, so it does not count as a failure.
int KLT_SizeGui::PlayNotificationSound(KLT_U32 sound_type)
{
    if (sound_type == KLT_NO_ID)
        return 0;
    KLT_SoundList *sounds = m_configUser.GetSoundList();
    KLT_Sound *sound = nullptr;
    for (auto *it = sounds->GetHead(); it; it = it->next)
        if (it->GetId() == sound_type) {
            sound = it->GetValue();
            break;
        }
    if (sound && sound->IsEnabled() && KLT_IsFileExists(sound->GetFileName()))
        return KLT_PlayNotificationSound(sound->GetFileName());
    return 1;
}
