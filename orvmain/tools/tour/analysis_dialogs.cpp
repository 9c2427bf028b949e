// The analysis and operation dialogs: the profile dialog in both modes, the options dialog on
// each page with the rule editor, the action editor, the actions picker, the top lists and the
// classification results with the dialogs they open.
#include "tour/tour.h"

#include "KLT_SizeActionDlg.h"
#include "KLT_SizeActionsCtrl.h"
#include "KLT_SizeActionsDlg.h"
#include "KLT_SizeCommandDlg.h"
#include "KLT_SizeCommandTab.h"
#include "KLT_SizeDirsDlg.h"
#include "KLT_SizeDlg.h"
#include "KLT_SizeFilesDlg.h"
#include "KLT_ClsReport.h"
#include "KLT_ClsResultsDlg.h"
#include "KLT_CommandSelectDlg.h"
#include "KLT_FileTypes.h"
#include "KLT_PixmapFactory.h"
#include "KLT_PluginSelectDlg.h"
#include "KLT_SizeReport.h"
#include "KLT_ClsSaveReportDlg.h"
#include "KLT_CopyDlg.h"
#include "KLT_DeleteDlg.h"
#include "KLT_FileCompareDlg.h"
#include "KLT_HashDlg.h"
#include "KLT_HashResultsDlg.h"
#include "KLT_ProcessDlg.h"
#include "KLT_PZipCommandDlg.h"
#include "KLT_PZipResultsDlg.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SearchRulesSetDlg.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>

namespace {

// One modal dialog that an operation opens: pictured when a name is given, then answered.
struct ModalStep
{
    // Tested against the active modal dialog on each timer tick; the step waits at the front of
    // the queue until this holds.
    std::function<bool(QWidget *)> ready;
    // Null skips the picture. Only the pointer is kept, so the text must outlive the run; string
    // literals do.
    const char *shot;
    // Has to end the dialog: the operation is blocked in the dialog's event loop and goes on only
    // once that loop ends.
    std::function<void(QDialog *)> answer;
};

// Makes a `ready` test that holds for a T or a class derived from it, and for no other dialog.
template <class T> std::function<bool(QWidget *)> Is()
{
    return [](QWidget *w) { return qobject_cast<T *>(w) != nullptr; };
}

void Accept(QDialog *d) { d->accept(); }
void Reject(QDialog *d) { d->reject(); }

// A process dialog kept open at its end: it offers Close then.
bool ProcessEnded(QWidget *w)
{
    // The cast gives null for another kind of dialog, so the step then just goes on waiting. While
    // the process runs the button is hidden and the ticks count towards the step's limit.
    auto *dialog = qobject_cast<KLT_ProcessDlg *>(w);
    return dialog && dialog->GetCloseButton()->isVisible();
}

// Runs an operation while its modal dialogs are pictured and answered in order; a dialog that
// does not come fails the tour and the open one is closed.
void RunWithModals(std::vector<ModalStep> steps, const std::function<void()> &operation, const char *what)
{
    // The slot below holds its own references to the queue and the tick count; this function reads
    // the same queue after the operation to see whether steps are left.
    auto queue = std::make_shared<std::deque<ModalStep>>(steps.begin(), steps.end());
    auto ticks = std::make_shared<int>(0);
    QTimer timer;
    // The operation blocks this function while a modal dialog is open, so the slot is called from
    // that dialog's nested event loop. It handles at most one step per tick.
    QObject::connect(&timer, &QTimer::timeout, [queue, ticks, what]() {
        auto *w = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // Time without a modal dialog is not counted: an operation may work for long before its
        // first dialog or between two of them. Once the queue is empty the ticks do nothing.
        if (queue->empty() || !w)
            return;
        if (queue->front().ready(w) && w->isVisible()) {
            // Copied, because pop_front() destroys the queue's element while its picture name and
            // answer are still needed below.
            ModalStep step = queue->front();
            queue->pop_front();
            *ticks = 0;
            if (step.shot)
                TourShot(w, step.shot);
            step.answer(w);
        } else if (++*ticks > 1500) {
            // Reached when an open dialog has not matched the front step for over 1500 ticks of 20
            // ms, about 30 seconds. The count starts again after each step met, so the limit is
            // per step, not for the whole operation.
            TourFail(what);
            // Emptied so that the check after the operation does not count the same failure twice;
            // rejecting the dialog then lets the operation return.
            queue->clear();
            w->reject();
        }
    });
    timer.start(20);
    // Returns only after its modal dialogs have been answered, so the steps are worked through
    // inside this call.
    operation();
    timer.stop();
    // Steps left here mean that the operation returned without opening all the dialogs expected,
    // for example because it had nothing selected to work on.
    if (!queue->empty())
        TourFail(what);
}

} // namespace

// The main window's scenes start analyses: the profile dialog accepts the profile as it is.
static const int kAcceptProfiles = (KLT_SizeDlg::SetExecHook([](KLT_SizeDlg *) { return 1; }), 0);

// An order below 200 makes this a main scene: main() runs it even when the command line names
// other scenes.
ORV_TOUR_SCENE(ProfileDialogs, 20)
{
    KLT_SizeGui *w = tour.window;
    KLT_SizeCommand *profile = TourDefaultProfile(w);
    // The last argument is what sets the two dialogs apart: 0 for this one, 1 for the one that
    // saves.
    KLT_SizeDlg analyze(w, w->GetProductConfig(), w->GetUserConfig(), nullptr, profile, 0);
    analyze.FillDialog(profile);
    analyze.show();
    TourShot(&analyze, "profile-dialog-analyze");
    KLT_SizeDlg save(w, w->GetProductConfig(), w->GetUserConfig(), nullptr, profile, 1);
    save.FillDialog(profile);
    save.show();
    // The first dialog is still open here. A plain grab shows `save` alone, but under ORV_TOUR_WM
    // the picture is the whole screen.
    TourShot(&save, "profile-dialog-save");

    // The entries below go into the command that the options dialog is then given, and before its
    // FillDialog(), so that its pages have something to show.
    KLT_SizeCommand *work = analyze.GetWorkCommand();
    work->GetExcludeDirs()->AddField("/proc", "", 1);
    work->GetExcludeDirs()->AddField("$RECYCLE", "", 1);
    // Stays null when AddAction() fails; the action editor at the end of the scene is then left
    // out.
    KLT_SizeAction *action = nullptr;
    if (work->GetActionList()->AddAction(&action)) {
        action->SetCondMode(0);
        action->SetCondType(0);
        action->SetCondValue(500);
        action->SetCondUnits(1);
        action->SetActionType(10);
        action->SetActionValue("/srv/reports");
    }
    KLT_SearchRuleFactory factory(w->GetUserConfig(), 1);
    KLT_SearchRule *rule = nullptr;
    KLT_SearchRuleList *rules = work->GetSearchRules();
    // The static_casts on the new rules are unchecked: they hold only as long as the type constant
    // passed to AddRule() makes a rule of the class cast to.
    if (rules->AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID))
        static_cast<KLT_SearchRuleExt *>(rule)->SetExtData("iso img");
    if (rules->AddRule(&factory, KLT_RULE_TYPE_SIZE, &rule, KLT_NO_ID, KLT_NO_ID)) {
        static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_GT);
        static_cast<KLT_SearchRuleNumber *>(rule)->SetValue(100);
        static_cast<KLT_SearchRuleNumber *>(rule)->SetUnit(2);
    }
    rules->SetRuleLogic(1);
    // Declared after `analyze`, its parent, and so destroyed before it; a parent that went first
    // would try to delete this stack object.
    KLT_SizeCommandDlg options(&analyze, w->GetProductConfig(), w->GetUserConfig(), nullptr, work);
    options.FillDialog(work);
    options.show();
    // Used for the picture names only, and matched to the tabs by position, so the order must
    // follow the top-level items of the tab list.
    const char *pages[] = {"general", "advanced", "rules", "exclude", "actions"};
    for (int i = 0; i < 5; ++i) {
        QTreeWidgetItem *item = options.GetTabList()->topLevelItem(i);
        options.GetTabList()->setCurrentItem(item);
        item->setSelected(true);
        // Called directly, since no user clicks the item here.
        options.TabSelected(item, 1);
        // With i = 2 the picture is profile-options-rules.png. The temporary byte array lives
        // until the call ends, so the pointer stays valid throughout TourShot().
        TourShot(&options, QString("profile-options-%1").arg(pages[i]).toUtf8().constData());
    }
    // The Rules page's editor on its first rule.
    auto *page = static_cast<KLT_SizeCommandTabR *>(options.GetTab("Rules"));
    page->GetView()->setCurrentItem(page->GetView()->topLevelItem(0));
    RunWithModals({{Is<KLT_SearchRuleEditDlg>(), "profile-options-rule-editor", Reject}}, [page] { page->EditRule(); },
                  "rule editor of the Rules page");

    if (action) {
        KLT_SizeActionDlg editor(&options, w->GetProductConfig(), w->GetUserConfig(), nullptr, action);
        editor.FillDialog();
        editor.show();
        TourShot(&editor, "action-editor");
    }
}

ORV_TOUR_SCENE(ActionsPicker, 230)
{
    KLT_SizeGui *w = tour.window;
    // Filled by hand with made-up results, so the picture needs no analysis. Declared before the
    // picker, it also outlives the dialog that points to it.
    KLT_SizeReport report(w->GetProductConfig(), w->GetUserConfig(), nullptr);
    const struct
    {
        const char *dir;
        KLT_U32 type;
        const char *value;
        KLT_U32 status;
    } rows[] = {{"/home/user/videos", 10, "/srv/reports", 1},
                {"/home/user/downloads", 13, "ops@example.org", 0},
                {"/var/log", 5, "/usr/local/bin/rotate-logs --keep 4 \"/var/log/old logs\"", 1}};
    for (const auto &r : rows) {
        auto *result = new KLT_SizeActionResult;
        result->SetDirName(r.dir);
        result->SetCondValue(500);
        result->SetCondUnits(1);
        result->SetActionType(r.type);
        result->SetActionValue(r.value);
        result->SetProcessStatus(r.status);
        report.GetActionsResultList()->AddItemToTail(result);
    }
    KLT_SizeActionsDlg picker(w, &report);
    picker.UpdateDialog();
    // Index 2 is the /var/log row, the third of `rows`; a change to their order or number has to
    // be followed here.
    picker.GetView()->setCurrentItem(picker.GetView()->topLevelItem(2)); // the command, in the details view
    picker.show();
    TourShot(&picker, "actions-picker");
    // The report deletes its results.
}

ORV_TOUR_SCENE(TopLists, 240)
{
    KLT_SizeGui *w = tour.window;
    // The report of the main window's own analysis, not one built here, so the scene depends on
    // what the main scenes before it have left.
    KLT_SizeReport *report = w->GetSizeManager()->GetSizeReport();
    KLT_SizeDirsDlg dirs(w, w->GetProductConfig(), w->GetUserConfig(), nullptr);
    dirs.Init(report, nullptr);
    dirs.show();
    // A timer id of -1 marks the end of the pass that fills the list. A timeout counts as a
    // failure, but the scene goes on and takes the picture anyway.
    TourWait([&]() { return dirs.GetTimerId() == -1; }, "top directories pass");
    TourShot(&dirs, "top-directories");
    // Declared before the files dialog, which is given its address, and so destroyed after it.
    KLT_PixmapFactory pixmaps(w->GetProductConfig());
    KLT_SizeFilesDlg files(w, w->GetProductConfig(), w->GetUserConfig(), nullptr, &pixmaps, nullptr);
    files.Init(report, nullptr, 0, nullptr);
    files.show();
    TourWait([&]() { return files.GetTimerId() == -1; }, "top files pass");
    TourShot(&files, "top-files");

    // The operations of the top files on two files: the option dialogs with their status
    // lines (cancelled), hash signatures and the comparison with their results.
    QTreeWidget *view = files.GetView();
    view->clearSelection();
    // The null check covers a list with fewer than two rows.
    for (int r : {0, 1})
        if (QTreeWidgetItem *item = view->topLevelItem(r))
            item->setSelected(true);
    // NoUpdate moves the current item without touching the selection; the default could reduce the
    // two selected rows to one.
    view->setCurrentItem(view->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
    RunWithModals({{Is<KLT_CopyDlg>(), "top-files-copy-dialog", Reject}}, [&] { files.CopyFiles(); },
                  "top files copy dialog");
    RunWithModals({{Is<KLT_DeleteDlg>(), "top-files-delete-dialog", Reject}}, [&] { files.DeleteFiles(); },
                  "top files delete dialog");
    // Three dialogs in a row from one operation. The second waits for ProcessEnded rather than for
    // its type, so that the picture shows the finished process and Accept does not come while it
    // runs.
    RunWithModals({{Is<KLT_HashDlg>(), nullptr, Accept},
                   {ProcessEnded, "top-files-hash-process", Accept},
                   {Is<KLT_HashResultsDlg>(), "top-files-hash-results", Accept}},
                  [&] { files.HashSignatures(); }, "top files hash signatures");
    RunWithModals({{Is<KLT_FileCompareDlg>(), "top-files-compare-results", Accept}}, [&] { files.CompareFiles(); },
                  "top files comparison");
}

ORV_TOUR_SCENE(Pickers, 250)
{
    KLT_SizeGui *w = tour.window;
    KLT_CommandSelectDlg commands(w, w->GetUserConfig());
    commands.UpdateDialog();
    commands.SelectCommand(TourDefaultProfile(w)->GetId());
    commands.show();
    TourShot(&commands, "command-picker");
    KLT_PluginSelectDlg plugins(w, w->GetProductConfig(), w->GetUserConfig(), nullptr);
    plugins.FillDialog();
    plugins.show();
    TourShot(&plugins, "plugin-picker");
}

ORV_TOUR_SCENE(ClassificationResults, 260)
{
    KLT_SizeGui *w = tour.window;
    // The report is built here from the fixture tree by file extension alone. The module is
    // declared before the report and the dialog, so it outlives both.
    KLT_ClsModule module(w->GetUserConfig());
    VRM_InitDefaultClsModule(&module);
    KLT_ClsReport report;
    report.InitResults(&module);
    report.SetPluginName(KLT_DEFAULT_CLS_PLUGIN);
    KLT_U32 files = 0;
    KLT_U64 space = 0;
    // Lists files only, at any depth: as MakeTree lays the tree out, 6 x 40 files in the projects
    // and 30 notes, 270 in all.
    QDirIterator it(tour.tree, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFileInfo info(it.nextFileInfo());
        const char *category = VRM_GetFileTypeCategory(info.suffix().toUtf8().constData());
        const auto &classes = report.GetResultClasses();
        // The index found is the class number that AddFile() takes. A file whose category matches
        // no class is not added, yet still counts in the totals below.
        for (KLT_U32 i = 0; i < classes.size(); ++i)
            if (std::strcmp(classes[i]->GetClassName(), category) == 0)
                report.AddFile(i, QFile::encodeName(info.filePath()).constData(), static_cast<KLT_U64>(info.size()));
        ++files;
        space += static_cast<KLT_U64>(info.size());
    }
    report.SetTotalFiles(files);
    report.SetTotalSpace(space);
    KLT_ClsResultsDlg dialog(w, w->GetProductConfig(), w->GetUserConfig(), nullptr, &report);
    dialog.UpdateDialog();
    dialog.show();
    TourShot(&dialog, "classification-results-groups");
    // Column 1 of the first row holds the name that GroupClicked() takes.
    QString group = dialog.GetView()->model()->index(0, 1).data().toString();
    dialog.GroupClicked(group.toUtf8().constData());
    TourShot(&dialog, "classification-results-group");
    // The same cell as before, but the view has gone down one level, so it now names a class of
    // that group.
    QString cls = dialog.GetView()->model()->index(0, 1).data().toString();
    dialog.ClassClicked(cls.toUtf8().constData());
    TourShot(&dialog, "classification-results-files");

    // From the group level: copy and delete options with their status lines (cancelled), the
    // compression preview and the save dialog.
    dialog.GoUp();
    QTreeView *view = dialog.GetView();
    // Rows extends the selection from the one cell to its whole row; the current index is then set
    // with NoUpdate to leave that selection alone.
    view->selectionModel()->select(view->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->setCurrentIndex(view->model()->index(0, 0), QItemSelectionModel::NoUpdate);
    RunWithModals({{Is<KLT_CopyDlg>(), "classification-copy-dialog", Reject}}, [&] { dialog.CopyFiles(); },
                  "classification copy dialog");
    RunWithModals({{Is<KLT_DeleteDlg>(), "classification-delete-dialog", Reject}}, [&] { dialog.DeleteFiles(); },
                  "classification delete dialog");
    // The command dialog is accepted as it stands, without a picture; only the results that follow
    // it are pictured.
    RunWithModals({{Is<KLT_PZipCommandDlg>(), nullptr, Accept},
                   {Is<KLT_PZipResultsDlg>(), "classification-compression-preview", Accept}},
                  [&] { dialog.ZipPreview(); }, "classification compression preview");
    // Rejected, so the dialog is pictured without a report being saved.
    RunWithModals({{Is<KLT_ClsSaveReportDlg>(), "classification-save-dialog", Reject}}, [&] { dialog.ExportReport(); },
                  "classification save dialog");
}
