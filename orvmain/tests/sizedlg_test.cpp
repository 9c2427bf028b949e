// The analysis and operation dialogs: profile dialog and its options pages, action editor,
// actions picker and the Top Files presets.
#include "KLT_TextTools.h"
#include "VRM_Update.h"
#include "gui_fixture.h"

#include "KLT_ConfigObj.h"
#include "KLT_InputsWidget.h"
#include "KLT_OrqCommon.h"
#include "KLT_OrqTopFiles.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeActionDlg.h"
#include "KLT_SizeActionsCtrl.h"
#include "KLT_SizeActionsDlg.h"
#include "KLT_SizeCommandDlg.h"
#include "KLT_SizeCommandTab.h"
#include "KLT_SizeConfigUser.h"
#include "KLT_SizeDlg.h"
#include "KLT_SizeReport.h"
#include "KLT_BarDelegate.h"
#include "KLT_CopyDlg.h"
#include "KLT_CopyManager.h"
#include "KLT_DeleteDlg.h"
#include "KLT_ProcessDlg.h"
#include "KLT_PZipResultsDlg.h"
#include "KLT_PZipCommandDlg.h"
#include "KLT_HashResultsDlg.h"
#include "KLT_HashDlg.h"
#include "KLT_FilePropDlg.h"
#include "KLT_FileCompareDlg.h"
#include "KLT_Format.h"
#include "KLT_PixmapFactory.h"
#include "KLT_FileOpCommands.h"
#include "KLT_SizeDirsDlg.h"
#include "KLT_SizeFilesDlg.h"
#include "KLT_SizeTreeWriter.h"
#include "KLT_SqlStatement.h"
#include "KLT_SqlTableExport.h"
#include "KLT_EntryDlg.h"
#include "KLT_ClsModule.h"
#include "KLT_ClsReport.h"
#include "KLT_ClsResultsDlg.h"
#include "KLT_ClsSaveReportDlg.h"
#include "KLT_GuiTheme.h"
#include "KLT_ScreenText.h"
#include "KLT_SearchRulesSetDlg.h"
#include "KLT_ClsViewLoader.h"
#include "KLT_CommandSelectDlg.h"
#include "KLT_PluginSelectDlg.h"
#include "sql_test_env.h"
#include "KLT_StatusWidgets.h"
#include "KLT_System.h"
#include "KLT_Time.h"
#include "VRM_Config.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHeaderView>
#include <QProcess>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

using namespace orv_test;

namespace {

// A user configuration of its own home: defaults saved, reloadable.
struct Profiles
{
    // Members are built in declaration order: home first, then config, then user, which receives a
    // pointer to config. The defaults are made in memory by InitDefConfig and written at once, so
    // that a second KLT_SizeConfigUser on the same config has a file to load.
    Profiles()
    {
        config.Init("orvmain");
        config.LoadConfig();
        user = std::make_unique<KLT_SizeConfigUser>(&config, nullptr);
        user->Init(&config, nullptr);
        user->InitDefConfig(&config);
        user->SaveConfig();
    }
    // The result points into user's own profile, so a change made through it is a change to the
    // configuration that the next SaveConfig writes. A lookup that leaves p alone gives null,
    // hence the QVERIFY in the first test that uses it.
    KLT_SizeCommand *Default() const
    {
        KLT_SizeCommand *p = nullptr;
        user->GetCommand("Default Profile", &p);
        return p;
    }
    // The profile as the saved configuration holds it, reloaded from the file.
    std::string Saved(const char *name = "Default Profile")
    {
        // Saving first and then loading into a second KLT_SizeConfigUser makes the text come from
        // the file, not from the objects the test has just edited. A failed load or lookup comes
        // back as a short phrase in place of the serialized profile.
        user->SaveConfig();
        KLT_SizeConfigUser again(&config, nullptr);
        again.Init(&config, nullptr);
        if (again.LoadConfig(&config) != VRM_LOAD_OK)
            return "load failed";
        KLT_SizeCommand *p = nullptr;
        if (!again.GetCommand(name, &p))
            return "missing";
        return Text(p);
    }
    // Serializing the whole profile into one string lets a test compare two states with a single
    // QCOMPARE, and a change in any field that Serialize writes shows up without being named.
    static std::string Text(KLT_SizeCommand *p)
    {
        KLT_ConfigObj obj("Command");
        p->Serialize(&obj);
        std::string text;
        KLT_U32 error = 0;
        obj.SaveToBuffer(text, nullptr, &error);
        return text;
    }
    // The order of these three matters at the end as well: user is destroyed before the config it
    // points to, and home goes last.
    Home home;
    VRM_Config config;
    std::unique_ptr<KLT_SizeConfigUser> user;
};

// Runs fn on the next modal dialog of type T once it is shown. The check runs on a timer
// without waiting inside it, so it never holds up a local event loop; a dialog that does not
// show within 10 s fails the test, and the modal widget then shown is closed.
template <class T> void OnModal(std::function<void(T *)> fn)
{
    // The timer has no parent because this function returns before the dialog opens. It deletes
    // itself on both ways out. Call OnModal before the statement that opens the dialog, since that
    // statement blocks until the dialog closes.
    auto *timer = new QTimer;
    // The lambda holds its captures as constants, so the counter sits behind a shared pointer: the
    // count can change and it lives as long as the connection does.
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, ticks, fn]() {
        if (auto *d = qobject_cast<T *>(QApplication::activeModalWidget())) {
            // Stopping comes before fn, because fn may open another modal dialog whose event loop
            // would fire this timer again and run fn a second time. Nested uses of OnModal depend
            // on this.
            timer->stop();
            timer->deleteLater();
            fn(d);
            return;
        }
        // One tick is 10 ms, so the 1001st tick without a match ends the wait after about 10 s.
        // Rejecting whatever dialog is on top lets the blocked exec() return, so the test can go
        // on to its checks and does not hang.
        if (++*ticks > 1000) {
            timer->stop();
            timer->deleteLater();
            qWarning("modal dialog not shown");
            if (auto *w = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                w->reject();
        }
    });
    timer->start(10);
}

// Runs the real modal loop of a profile dialog while the hook is off.
struct RealProfileDialog
{
    // SetExecHook returns the hook it replaces. The constructor sets an empty one and keeps the
    // old, and the destructor puts it back. As a local object it also restores the hook when a
    // QCOMPARE leaves the test early.
    RealProfileDialog() : previous(KLT_SizeDlg::SetExecHook({})) {}
    ~RealProfileDialog() { KLT_SizeDlg::SetExecHook(previous); }
    KLT_SizeDlgHook previous;
};

// A report over a real tree: <root>/big.iso 5000, <root>/docs/a.pdf 3000, <root>/docs/b.txt 1000,
// <root>/docs/old/c.log 200, and gone.bin 700, which is not on disk (its owner stays unknown).
struct TreeReport
{
    // The same value is stamped on the files on disk and entered in the report, so the two agree.
    // The clipboard test also compares its formatted form.
    static constexpr time_t kModified = 1655526400; // the files' modification time
    // many: a directory "many" of that many files in the report only, one of them 1,000 KB.
    explicit TreeReport(const Home &home, const char *host = nullptr, int many = 0) : report(nullptr, nullptr, nullptr)
    {
        // The directory name is fixed, so a second TreeReport on the same home rewrites the same
        // tree. Files that an earlier step moved away exist again afterwards, and those still
        // there are truncated and refilled.
        root = home.Path("top");
        QDir().mkpath(root + "/docs/old");
        const std::pair<const char *, int> files[] = {
            {"big.iso", 5000}, {"docs/a.pdf", 3000}, {"docs/b.txt", 1000}, {"docs/old/c.log", 200}};
        for (const auto &f : files) {
            QFile out(root + "/" + f.first);
            out.open(QIODevice::WriteOnly);
            out.write(QByteArray(f.second, 'z'));
            out.close();
            // Last written when the report says.
            const struct timespec times[2] = {{kModified, 0}, {kModified, 0}};
            // Setting the time has to follow close(), because writing the buffered bytes out would
            // stamp the file with the current time again.
            utimensat(AT_FDCWD, QFile::encodeName(out.fileName()).constData(), times, 0);
        }
        // With no host given the report carries this computer's name, so the operations run
        // without a question. A foreign name makes the dialogs ask whether to go on, which the
        // move and copy tests use.
        char local[256] = {};
        KLT_GetHostName(local, sizeof local);
        report.SetHostName(host ? host : local);
        report.SetAbsTime(KLT_GetAbsTime());
        KLT_SizeTreeWriter w(report.GetSizeTree());
        QByteArray r = root.toUtf8();
        // The tree is entered by hand and not scanned from disk. That is how gone.bin can be in
        // the report without a file behind it. AddDirectory takes the name with its length and
        // returns the node that later entries hang under.
        KLT_SizeTree *top = w.AddDirectory(report.GetSizeTree(), r.constData(), r.size(), KLT_SizeEntryInfo{});
        File(w, top, "big.iso", 5000);
        File(w, top, "gone.bin", 700);
        KLT_SizeTree *docs = w.AddDirectory(top, "docs", 4, KLT_SizeEntryInfo{});
        File(w, docs, "a.pdf", 3000);
        File(w, docs, "b.txt", 1000);
        KLT_SizeTree *old = w.AddDirectory(docs, "old", 3, KLT_SizeEntryInfo{});
        File(w, old, "c.log", 200);
        // The loop starts at 1, so it adds many - 1 files of one byte, and huge.bin makes the
        // count exact. With 1234 the directory holds 1233 + 1024000 = 1025233 bytes in 1234 files.
        if (many > 0) {
            KLT_SizeTree *dir = w.AddDirectory(top, "many", 4, KLT_SizeEntryInfo{});
            for (int i = 1; i < many; ++i)
                File(w, dir, ("f" + std::to_string(i)).c_str(), 1);
            File(w, dir, "huge.bin", 1024000);
        }
        w.Flush();
        // Totals are taken from the tree after the flush. The basic tree gives 5 files and 5000 +
        // 700 + 3000 + 1000 + 200 = 9900 bytes, the base of the percentages checked in the tests
        // below.
        report.SetTotalFiles(report.GetSizeTree()->GetTotalFiles());
        report.SetTotalSpace(report.GetSizeTree()->GetTotalSpace());
    }
    // Size and size on disk are set alike, so a listing gives the same number whichever of the two
    // it reads. The function is static because the SQL export test fills a report of its own with
    // it.
    static void File(KLT_SizeTreeWriter &w, KLT_SizeTree *dir, const char *name, KLT_U64 size)
    {
        KLT_SizeEntryInfo info;
        info.size = size;
        info.sizeOnDisk = size;
        info.modificationTime = KLT_AbsTimeFromUnix(kModified, 0);
        w.AddFile(dir, name, std::strlen(name), info, size);
    }
    QString root;
    KLT_SizeReport report;
};

// A pass over the report runs in the background of the event loop, so a test must wait here before
// it reads rows. The end is taken to be the moment when the dialog holds no timer (id -1) and its
// maximum combo is enabled again. The result is false after kLongWait.
template <class D> bool WaitForPass(D &dialog)
{
    return QTest::qWaitFor([&]() { return dialog.GetTimerId() == -1 && dialog.GetView()->topLevelItemCount() >= 0 &&
                                          dialog.GetMaxCombo()->isEnabled(); }, kLongWait);
}

// Rows are read in view order, so comparing the list checks both the contents and the sorting.
QStringList Column(QTreeWidget *view, int column)
{
    QStringList out;
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        out << view->topLevelItem(i)->text(column);
    return out;
}

// The rows given must exist and the list must not be empty, since its first entry becomes the
// current item. NoUpdate keeps that last call from changing the selection just made, which would
// otherwise shrink to a single row.
void SelectRows(QTreeWidget *view, std::initializer_list<int> rows)
{
    view->clearSelection();
    for (int r : rows)
        view->topLevelItem(r)->setSelected(true);
    view->setCurrentItem(view->topLevelItem(*rows.begin()), 0, QItemSelectionModel::NoUpdate);
}

// The files dialog with its options steps answered: copies and moves go to a destination,
// and the process runs to its end without a window.
class FilesDlgUnderTest : public KLT_SizeFilesDlg
{
public:
    using KLT_SizeFilesDlg::KLT_SizeFilesDlg;
    // Set this before starting a copy or move, and create the directory first. ConfirmCopy hands
    // it to the command as it stands.
    QString destination;
    int runs = 0;

protected:
    // This stands where the options dialog would open. Returning 1 means accepted, so the base
    // class carries on with the command as filled in here.
    int ConfirmCopy(KLT_CopyCommand *command, const char *) override
    {
        command->SetDestDir(destination.toUtf8().constData());
        command->SetOverwriteMode(0);
        return 1;
    }
    // The wait ends when the process status is no longer 11, the value treated here as still
    // running. qWaitFor keeps handling events meanwhile. A process that does not end within
    // kLongWait counts as failed and gives 0.
    int RunProcess(VRM_ProcManager *manager, const char *) override
    {
        ++runs;
        return QTest::qWaitFor([manager]() { return manager->GetProcessStatus() != 11; }, kLongWait) ? 1 : 0;
    }
};

} // namespace

class SizeDlgTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the private slots in the order they are declared. Each test builds its own Home
    // or Profiles, so none relies on what an earlier one left behind.
    void DescriptionTable();
    void ProfileDialogTitlesButtonsAndEmptyInput();
    void OptionsRoundTripThroughSavedConfiguration();
    void CancelAtAnyLevelLeavesSavedProfileUnchanged();
    void CodesNotOfferedAreKeptAndEnableRules();
    void ExcludePageDuplicatesAndOrder();
    void RulesPageEditsTheOptionsCopy();
    void CopyAndDeleteStatusTexts();
    void ActionEditorValidationTable();
    void ActionEditorTypesValuesAndCommandQuoting();
    void ActionsPickerChoices();
    void ActionsPickerShowsTheWholeCommand();
    void TopFilesMenuAndRules();
    void TopDirectoriesOnAReport();
    void TopFilesOrderTextsFilesAndClipboard();
    void TopListsShowNumbersAsTheViewDoes();
    void TopListsCaptionAndColumnsFollowTheDialog();
    void TopFilesMoveThroughTheManagersAndOrigin();
    void TopFilesCopyAndDeleteThroughTheOptionDialogs();
    void TopListsOpenPropertiesHashAndCompare();
    // Qt Test pairs this slot with the one of the same name without "_data" and runs that one once
    // for each row added here.
    void TopListsSqlExport_data();
    void TopListsSqlExport();
    void CommandPicker();
    void PluginPicker();
    void ClassificationResultsLevelsAndSelections();
    void ClassificationResultsMoveAndSaveRules();
    void ClassificationResultsKeys();
    void ClassificationResultsCopyAndDeleteThroughTheOptionDialogs();
    void ClassificationResultsOpenPropertiesAndPreview();
    void ClassificationResultsSave();
    void ClassificationListsShowFileNames();
    void MainWindowKeepsTheAcceptedProfile();
};

namespace {

// A classification of real files: group "All" holding the group "Media" (classes "Images" with
// two files and "Video" with one) and the classes "Texts" (two files) and "Empty". The files lie
// in one directory of the home, "cls" unless another is given.
struct ClsFixture
{
    explicit ClsFixture(const Home &home, const QString &dir = "cls") : module(nullptr)
    {
        root = home.Path(dir);
        QDir().mkpath(root);
        // Groups and classes are created with new and passed on to their parent group or to the
        // module. The fixture keeps no pointer for deleting them.
        auto *all = new KLT_ClsClassGroup;
        all->SetGroupName("All");
        all->SetGroupId(1);
        // The parent is given to the constructor and the group is also added to its parent below,
        // so the link exists in both directions. Going down by name and back up with GoUp both
        // need it.
        auto *media = new KLT_ClsClassGroup(all);
        media->SetGroupName("Media");
        media->SetGroupId(2);
        for (const char *name : {"Images", "Video"}) {
            auto *c = new KLT_ClsClass;
            c->SetClassName(name);
            media->AddClass(c);
        }
        all->AddGroup(media);
        for (const char *name : {"Texts", "Empty"}) {
            auto *c = new KLT_ClsClass;
            c->SetClassName(name);
            all->AddClass(c);
        }
        module.SetModuleName("Fixture Plugin");
        module.AddGroup(all);
        // The results are set up from the module, so this comes after the last group and class has
        // been added. The files entered below refer to classes by their position in that result
        // list.
        report.InitResults(&module);
        report.SetPluginName("Fixture Plugin");
        // The sizes make the order and the shares plain: Images 500, Video 1000, so Media 1500,
        // and Texts 50, in all 1550. "Empty" gets no file on purpose, to show that a class without
        // files is not listed.
        const struct
        {
            const char *cls, *file;
            int size;
        } files[] = {{"Images", "a.jpg", 400}, {"Images", "b.png", 100}, {"Video", "c.mp4", 1000},
                     {"Texts", "d.txt", 30}, {"Texts", "e.md", 20}};
        KLT_U32 total = 0;
        KLT_U64 space = 0;
        for (const auto &f : files) {
            QString path = root + "/" + f.file;
            QFile out(path);
            out.open(QIODevice::WriteOnly);
            out.write(QByteArray(f.size, 'q'));
            out.close();
            // AddFile wants the class as an index, so the name is looked up in the result classes.
            // A name that matches none would add nothing to the report but would still count in
            // the totals below.
            const auto &classes = report.GetResultClasses();
            for (KLT_U32 i = 0; i < classes.size(); ++i)
                if (std::strcmp(classes[i]->GetClassName(), f.cls) == 0)
                    report.AddFile(i, QFile::encodeName(path).constData(), f.size);
            ++total;
            space += f.size;
        }
        // The totals are counted here and set by hand: 5 files and 1550 bytes. The results dialog
        // shows them as "5 Files / ...".
        report.SetTotalFiles(total);
        report.SetTotalSpace(space);
    }
    QString root;
    // Declared before report, the module is also destroyed after it, so the report never outlives
    // the module it was set up from.
    KLT_ClsModule module;
    KLT_ClsReport report;
};

// The classification results use a plain QTreeView on a model, so the names are read from column 1
// of the model and not from tree widget items as in Column.
QStringList ViewNames(QTreeView *view)
{
    QStringList out;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        out << view->model()->index(r, 1).data().toString();
    return out;
}

// The counterpart of SelectRows for a model view. The Rows flag extends each selected cell to its
// whole row, and the current index is set without touching the selection. The list must hold at
// least one valid row.
void SelectViewRows(QTreeView *view, std::initializer_list<int> rows)
{
    view->clearSelection();
    for (int r : rows)
        view->selectionModel()->select(view->model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->setCurrentIndex(view->model()->index(*rows.begin(), 0), QItemSelectionModel::NoUpdate);
}

// The text of a cell as the view paints it: elided in the view's mode to the column's width
// less the item's margins.
QString ShownText(QTreeView *view, const QModelIndex &index)
{
    // Item views leave the style's focus margin plus one pixel on both sides of the text. Without
    // taking it off twice, the text computed here would be a little longer than the one painted.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    return view->fontMetrics().elidedText(index.data().toString(), view->textElideMode(),
                                          view->columnWidth(index.column()) - 2 * margin);
}

// Every row of a path column as shown: each tells its file apart and ends in the file's name.
void CheckPathsShown(QTreeView *view, int column)
{
    // Equal texts collapse in the set, so its size equals the row count only when no two rows look
    // the same. A failed check returns from this function only, and the calling test runs on
    // although it is already marked as failed.
    QSet<QString> shown;
    const int rows = view->model()->rowCount();
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = view->model()->index(row, column);
        const QString path = index.data().toString();
        const QString text = ShownText(view, index);
        QVERIFY2(text != path, qPrintable(path)); // the fixture's paths are too long to show whole
        QVERIFY2(text.endsWith(path.section('/', -1)), qPrintable(text));
        // Since the cell shows a shortened path, the tool tip has to carry the whole one.
        QCOMPARE(index.data(Qt::ToolTipRole).toString(), path);
        shown.insert(text);
    }
    QCOMPARE(shown.size(), rows);
}

// An empty list means that InitSelection found nothing selected. The names are decoded from the
// file system's encoding, the reverse of the encodeName call in the fixture.
QStringList PathsOf(KLT_ClsResultsDlg &d)
{
    KLT_List<KLT_U32> paths;
    QStringList out;
    if (!d.InitSelection(&paths))
        return out;
    for (auto *it = paths.GetHead(); it; it = it->next)
        out << QFile::decodeName(it->GetName());
    out.sort(); // the pools keep their own order
    return out;
}

class ClsDlgUnderTest : public KLT_ClsResultsDlg
{
public:
    using KLT_ClsResultsDlg::KLT_ClsResultsDlg;
    // The copy and move tests set this to an existing directory before they start the operation.
    QString destination;
    int runs = 0;

protected:
    // Unlike FilesDlgUnderTest, the overwrite mode is left at the command's own default. The move
    // test depends on that: its target e.md already exists and has to be skipped.
    int ConfirmCopy(KLT_CopyCommand *command, const char *, KLT_U32) override
    {
        command->SetDestDir(destination.toUtf8().constData());
        return 1;
    }
    int RunProcess(VRM_ProcManager *process, const char *) override
    {
        ++runs;
        return QTest::qWaitFor([process]() { return process->GetProcessStatus() != 11; }, kLongWait) ? 1 : 0;
    }
};

// The real options steps; only the process runs to its end without a window.
template <class D> class RealOptionsDlg : public D
{
public:
    using D::D;
    // The count tells a cancelled options step from an accepted one, since a cancelled step must
    // not start a process. The constructors are inherited, so the class can stand in for any
    // dialog with a matching RunProcess.
    int runs = 0;

protected:
    // Overriding this one step leaves the copy and delete dialogs real while no progress window
    // opens. Status 11 is waited out as in the classes above, and running out of time gives 0.
    int RunProcess(VRM_ProcManager *manager, const char *) override
    {
        ++runs;
        return QTest::qWaitFor([manager]() { return manager->GetProcessStatus() != 11; }, kLongWait) ? 1 : 0;
    }
};

// Answers the next copy dialog: the destination given is accepted; an empty one cancels. The
// dialog's status line goes to *status when given.
void AnswerCopy(const QString &dest, QString *status = nullptr)
{
    // The handler is only registered here, so call this before the operation that opens the
    // dialog. The destination is copied into it, but status is a plain pointer and must still be
    // valid when the dialog appears.
    OnModal<KLT_CopyDlg>([dest, status](KLT_CopyDlg *d) {
        if (status)
            *status = d->GetStatusLabel()->GetText();
        // The status line has been read by now, so a cancelled dialog reports its text too.
        if (dest.isEmpty()) {
            d->reject();
            return;
        }
        d->GetDestEdit()->setText(dest);
        d->accept();
    });
}

// Answers the next delete dialog, which offers the trash first.
void AnswerDelete(bool accept, bool *trashOffered, QString *status = nullptr)
{
    // trashOffered must not be null: it is written each time, before the answer is given. Start it
    // at false, so that true proves both that the dialog opened and that the trash button was the
    // one checked.
    OnModal<KLT_DeleteDlg>([accept, trashOffered, status](KLT_DeleteDlg *d) {
        *trashOffered = d->GetTrashButton()->isChecked();
        if (status)
            *status = d->GetStatusLabel()->GetText();
        if (accept)
            d->accept();
        else
            d->reject();
    });
}

// The trash of the private data directory.
QString PrivateTrash(const Home &home)
{
    // The desktop trash lives in "Trash" below XDG_DATA_HOME, with the files in "files" and their
    // restore records in "info". Pointing the variable into the test's home keeps deleted fixtures
    // out of the user's trash. Call it before the first delete.
    QString data = home.Path("data");
    QDir().mkpath(data);
    qputenv("XDG_DATA_HOME", data.toUtf8());
    return data + "/Trash";
}

} // namespace

// Records the addresses the desktop would open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // URL handlers are global to the application. With one set for each of these schemes, openUrl
    // calls the Open slot of this object and starts no browser or file manager.
    UrlRecorder()
    {
        for (const char *scheme : {"http", "https", "file", "ftp"})
            QDesktopServices::setUrlHandler(scheme, this, "Open");
    }
    // Without this the global table would keep pointing at a destroyed object and later tests
    // would call into it.
    ~UrlRecorder() override
    {
        for (const char *scheme : {"http", "https", "file", "ftp"})
            QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;
public slots:
    // Addresses are kept in the order they were opened. Tests clear the list between steps to
    // count one step at a time.
    void Open(const QUrl &url) { opened << url; }
};

// The texts follow three rules: a kind with count 0 is left out, a count of 1 takes the singular,
// and no input at all gives the prompt. So (3, 1) reads "3 Directories, 1 File ..." while (0, 2)
// names files only.
void SizeDlgTest::DescriptionTable()
{
    const struct
    {
        KLT_U32 dirs, files;
        const char *text;
    } rows[] = {
        {1, 0, "1 Directory Selected for Analysis"},
        {3, 1, "3 Directories, 1 File Selected for Analysis"},
        {0, 2, "2 Files Selected for Analysis"},
        {0, 1, "1 File Selected for Analysis"},
        {2, 5, "2 Directories, 5 Files Selected for Analysis"},
        {0, 0, "Select Disks or Directories to Analyze"},
    };
    for (const auto &r : rows)
        QCOMPARE(KLT_OrqInputsDescription(r.dirs, r.files), QString(r.text));
    QCOMPARE(KLT_OrqActionsStatus(2), QString("2 - Actions Selected For Execution"));
    QCOMPARE(KLT_OrqActionsStatus(1), QString("1 - Action Selected For Execution"));
    QCOMPARE(KLT_OrqActionsStatus(0), QString("No Actions Selected For Execution"));
}

void SizeDlgTest::ProfileDialogTitlesButtonsAndEmptyInput()
{
    Profiles p;
    KLT_SizeCommand *profile = p.Default();
    QVERIFY(profile);
    // A command without a name gives the general title. The last argument picks the mode: 0 is for
    // analyzing, with "Analyze" on the button, and 1 is for editing, with "Save" and the profile's
    // name as the title.
    KLT_SizeCommand unnamed(p.user.get());
    KLT_SizeDlg a(nullptr, &p.config, p.user.get(), nullptr, &unnamed, 0);
    QCOMPARE(a.windowTitle(), QString("Analyze Directories"));
    QCOMPARE(a.GetOkButton()->text(), QString("Analyze"));
    KLT_SizeDlg s(nullptr, &p.config, p.user.get(), nullptr, profile, 1);
    QCOMPARE(s.windowTitle(), QString("Default Profile"));
    QCOMPARE(s.GetOkButton()->text(), QString("Save"));
    QCOMPARE(s.size(), QSize(420, 260));

    // No input: the message, the dialog stays open; an input: it closes with 1.
    RealProfileDialog real;
    Boxes boxes;
    QString tree = MakeTree(p.home, "tree", 3);
    // The default profile may bring inputs of its own, and the check for missing input needs none.
    profile->GetInputs()->Clear();
    KLT_SizeDlg dialog(nullptr, &p.config, p.user.get(), nullptr, profile, 0);
    dialog.FillDialog(profile);
    QCOMPARE(dialog.GetStatusLabel()->GetText(), QString("Select Disks or Directories to Analyze"));
    QCOMPARE(dialog.GetStatusLabel()->GetKind(), KLT_U32(0));
    bool stayedOpen = false;
    // Everything in this handler happens inside exec() below. The first click must fail for want
    // of an input, so visibility is read before anything is added. The second click then ends the
    // loop.
    OnModal<KLT_SizeDlg>([&](KLT_SizeDlg *d) {
        d->GetOkButton()->click();
        stayedOpen = d->isVisible();
        d->GetInputsWidget()->AddInput(0, tree.toUtf8().constData());
        d->GetInputsWidget()->AddInput(1, (tree + "/file000.txt").toUtf8().constData());
        // The inputs are added by direct calls, so the signal that makes the dialog refresh its
        // status line is raised by hand.
        emit d->GetInputsWidget()->InputsChanged();
        d->GetOkButton()->click();
    });
    QCOMPARE(dialog.exec(), 1);
    QVERIFY(stayedOpen);
    QVERIFY(boxes.Saw("Message|Select one or more disks, directories or network shares to analyze."));
    QCOMPARE(dialog.GetStatusLabel()->GetText(), QString("1 Directory, 1 File Selected for Analysis"));
    QCOMPARE(dialog.GetStatusLabel()->GetKind(), KLT_U32(3));
    // Accepting the dialog is one step and storing its values is another: the caller runs
    // UpdateCommand on the profile after exec() has returned 1.
    QCOMPARE(dialog.UpdateCommand(profile), 1);
    QCOMPARE(profile->GetInputs()->Count(), KLT_U32(2));
    QCOMPARE(QString::fromUtf8(profile->GetInputs()->GetHead()->GetName()), tree);
    // Inputs keep the order in which they were added, with the kind as value: the directory (0) is
    // at the head and the file (1) at the tail.
    QCOMPARE(profile->GetInputs()->GetTail()->GetValue(), KLT_U32(1));

    // Escape leaves the command as it was.
    std::string before = Profiles::Text(profile);
    // A new dialog is used, so nothing is left over from the accepted one. The input added before
    // Escape would show in the serialized text if it reached the profile.
    KLT_SizeDlg esc(nullptr, &p.config, p.user.get(), nullptr, profile, 0);
    esc.FillDialog(profile);
    OnModal<KLT_SizeDlg>([](KLT_SizeDlg *d) {
        d->GetInputsWidget()->AddInput(0, "/");
        QTest::keyClick(d, Qt::Key_Escape);
    });
    QCOMPARE(esc.exec(), 0);
    QCOMPARE(Profiles::Text(profile), before);

    // Enter is the dialog's default, Analyze or Save, whichever child has the focus (the
    // keypad's Enter too).
    for (int mode : {0, 1}) {
        KLT_SizeDlg enter(nullptr, &p.config, p.user.get(), nullptr, profile, mode);
        enter.FillDialog(profile);
        QString focused;
        // The label of the focused button is read before the key goes out, since the key closes
        // the dialog. Focus is on Cancel at that moment, so a result of 1 shows that Enter went to
        // the default button and not to the focused one.
        OnModal<KLT_SizeDlg>([&](KLT_SizeDlg *d) {
            if (auto *button = qobject_cast<QToolButton *>(d->focusWidget()))
                focused = button->text();
            QTest::keyClick(d->focusWidget(), mode ? Qt::Key_Enter : Qt::Key_Return,
                            mode ? Qt::KeypadModifier : Qt::NoModifier);
        });
        QCOMPARE(enter.exec(), 1);
        QCOMPARE(focused, QString("Cancel"));
    }
}

void SizeDlgTest::OptionsRoundTripThroughSavedConfiguration()
{
    Profiles p;
    KLT_SizeCommand *profile = p.Default();
    RealProfileDialog real;
    Boxes boxes;
    // In mode 1 the dialog edits a saved profile. The input added below is needed all the same,
    // because a dialog without inputs does not accept.
    KLT_SizeDlg dialog(nullptr, &p.config, p.user.get(), nullptr, profile, 1);
    dialog.FillDialog(profile);
    dialog.GetInputsWidget()->AddInput(0, "/");
    // Registered before AdvancedOptions(), which opens the options dialog and blocks until it
    // closes. The handler walks through the pages and accepts at the end.
    OnModal<KLT_SizeCommandDlg>([](KLT_SizeCommandDlg *d) {
        // GetTab returns the base page, so the name and the type in the cast must belong together.
        // A static_cast does not check that.
        auto *g = static_cast<KLT_SizeCommandTabG *>(d->GetTab("General"));
        g->m_title->setText("Weekly Usage");
        g->m_levels->setValue(7);
        g->m_files->setValue(250);
        g->m_sort->setCurrentIndex(3);
        g->m_save->setChecked(true);
        // Formats and contents are picked by their stored code through findData and not by
        // position, so the test still holds when entries are reordered. A code that is missing
        // gives index -1.
        g->m_format->setCurrentIndex(g->m_format->findData(9));
        g->m_contents->setCurrentIndex(g->m_contents->findData(124));
        g->m_file->setText("/srv/reports");
        auto *o = static_cast<KLT_SizeCommandTabO *>(d->GetTab("Advanced"));
        o->m_threads->setValue(1);
        o->m_scanMode->setCurrentIndex(1);
        // Performance mode 2 also decides two delays that have no control here: the reloaded
        // profile must hold 50 for files and 20 for blocks.
        o->m_perfMode->setCurrentIndex(2);
        o->m_dscMode->setCurrentIndex(1);
        o->m_send->setChecked(true);
        o->m_format->setCurrentIndex(o->m_format->findData(6));
        o->m_contents->setCurrentIndex(o->m_contents->findData(108));
        o->m_address->setText("ops@example.org");
        auto *e = static_cast<KLT_SizeCommandTabE *>(d->GetTab("Exclude"));
        e->AddExcludeDirValue("/proc");
        e->AddExcludeDirValue("$RECYCLE");
        auto *a = static_cast<KLT_SizeCommandTabA *>(d->GetTab("Actions"));
        a->GetModeCombo()->setCurrentIndex(1);
        d->GetShowUsers()->setChecked(true);
        // The page shown follows the name of the current tab.
        d->GetTabList()->setCurrentItem(d->GetTabList()->topLevelItem(3));
        // Passing no item makes the dialog go by the list's current item, here the fourth,
        // "Exclude". A mismatch is only warned about, because a QCOMPARE in this lambda would
        // return from it early and leave the dialog open.
        d->TabSelected(nullptr, 0);
        if (d->GetStack()->currentWidget() != e)
            qWarning("tab selection failed");
        d->Accept();
    });
    dialog.AdvancedOptions();
    // The options are so far held by the profile dialog alone. They reach the profile when this
    // dialog is accepted too and UpdateCommand has run.
    OnModal<KLT_SizeDlg>([](KLT_SizeDlg *d) { d->Accept(); });
    QCOMPARE(dialog.exec(), 1);
    QCOMPARE(dialog.UpdateCommand(profile), 1);
    p.user->SaveConfig();

    // Reading the file into a second configuration shows that each value was both written and read
    // back. The first object would still hold them in memory either way.
    KLT_SizeConfigUser again(&p.config, nullptr);
    again.Init(&p.config, nullptr);
    QCOMPARE(again.LoadConfig(&p.config), VRM_LOAD_OK);
    KLT_SizeCommand *r = nullptr;
    QVERIFY(again.GetCommand("Default Profile", &r));
    QCOMPARE(QString(r->GetReportTitle()), QString("Weekly Usage"));
    QCOMPARE(r->GetReportLevels(), KLT_U32(7));
    QCOMPARE(r->GetFilesPerDir(), KLT_U32(250));
    QCOMPARE(r->GetSortingMode(), KLT_U32(3));
    QCOMPARE(r->GetSaveReport(), 1);
    QCOMPARE(r->GetSaveReportFormat(), KLT_U32(9));
    QCOMPARE(r->GetSaveReportMode(), KLT_U32(124));
    QCOMPARE(QString(r->GetSaveReportFile()), QString("/srv/reports"));
    QCOMPARE(r->GetMaxScanThreads(), KLT_U32(1));
    QCOMPARE(r->GetDirScanMode(), KLT_U32(1));
    QCOMPARE(r->GetPerfMode(), KLT_U32(2));
    QCOMPARE(r->GetFileDelay(), KLT_U32(50));
    QCOMPARE(r->GetBlockDelay(), KLT_U32(20));
    QCOMPARE(r->GetDscMode(), KLT_U32(1));
    QCOMPARE(r->GetSendReport(), 1);
    QCOMPARE(r->GetSendReportFormat(), KLT_U32(6));
    QCOMPARE(r->GetSendReportMode(), KLT_U32(108));
    QCOMPARE(QString(r->GetSendReportAddress()), QString("ops@example.org"));
    QCOMPARE(r->GetShowUsers(), 1);
    QCOMPARE(r->GetActionList()->GetActionsMode(), KLT_U32(1));
    // Both the order and the leading "$" of an entry have to survive the file, hence the
    // comparison as an ordered list.
    QStringList excluded;
    for (KLT_Field *f = r->GetExcludeDirs()->GetHead(); f; f = f->GetNext())
        excluded << f->GetName();
    QCOMPARE(excluded, QStringList({"/proc", "$RECYCLE"}));
    QCOMPARE(r->GetInputs()->Count(), profile->GetInputs()->Count());
}

void SizeDlgTest::CancelAtAnyLevelLeavesSavedProfileUnchanged()
{
    Profiles p;
    KLT_SizeCommand *profile = p.Default();
    KLT_SizeAction *kept = nullptr;
    // An action is stored first, so that the deletion cancelled later has something it could
    // wrongly remove.
    QVERIFY(profile->GetActionList()->AddAction(&kept));
    kept->SetActionType(3);
    kept->SetActionValue("/srv/out");
    // This text, read back from the file, is the state that each cancelled dialog below must give
    // again.
    std::string saved = p.Saved();
    RealProfileDialog real;
    Boxes boxes;

    // Options Ok, then Cancel in the profile dialog.
    {
        KLT_SizeDlg dialog(nullptr, &p.config, p.user.get(), nullptr, profile, 1);
        dialog.FillDialog(profile);
        OnModal<KLT_SizeCommandDlg>([](KLT_SizeCommandDlg *d) {
            static_cast<KLT_SizeCommandTabG *>(d->GetTab("General"))->m_title->setText("Changed");
            d->Accept();
        });
        dialog.AdvancedOptions();
        // Ok in the options changes the profile dialog's work command only. That copy is dropped
        // with the dialog when it is cancelled.
        QCOMPARE(QString(dialog.GetWorkCommand()->GetReportTitle()), QString("Changed"));
        OnModal<KLT_SizeDlg>([](KLT_SizeDlg *d) { d->reject(); });
        QCOMPARE(dialog.exec(), 0);
    }
    QCOMPARE(p.Saved(), saved);

    // An action added, another deleted, then Cancel in the options: accepted profile unchanged.
    {
        KLT_SizeDlg dialog(nullptr, &p.config, p.user.get(), nullptr, profile, 1);
        dialog.FillDialog(profile);
        // The page holds one action before and after, since one is deleted and another added. The
        // count alone therefore cannot show whether the cancel worked, and the checks after the
        // block compare the action's value too.
        OnModal<KLT_SizeCommandDlg>([](KLT_SizeCommandDlg *d) {
            auto *a = static_cast<KLT_SizeCommandTabA *>(d->GetTab("Actions"));
            a->GetView()->setCurrentItem(a->GetView()->topLevelItem(0));
            a->GetView()->topLevelItem(0)->setSelected(true);
            a->DeleteAction();
            // The editor opens from within AddAction(), so its handler is registered here, inside
            // the handler of the options dialog. The type is set before the value, because
            // changing the type clears the value field.
            OnModal<KLT_SizeActionDlg>([](KLT_SizeActionDlg *e) {
                e->m_actionType->setCurrentIndex(e->m_actionType->findData(5));
                e->m_actionValue->setText("/usr/bin/true");
                e->Accept();
            });
            a->AddAction();
            if (a->GetView()->topLevelItemCount() != 1)
                qWarning("action page did not change");
            d->reject();
        });
        dialog.AdvancedOptions();
        OnModal<KLT_SizeDlg>([](KLT_SizeDlg *d) { d->Accept(); });
        // The input can be added after registering the handler, which does nothing until exec()
        // runs the event loop. Without an input, Accept would show its message and keep the dialog
        // open.
        dialog.GetInputsWidget()->AddInput(0, "/");
        QCOMPARE(dialog.exec(), 1);
        // Only the inputs changed.
        QCOMPARE(dialog.UpdateCommand(profile), 1);
    }
    QCOMPARE(profile->GetActionList()->Count(), KLT_U32(1));
    QCOMPARE(QString(profile->GetActionList()->GetHead()->GetValue()->GetActionValue()), QString("/srv/out"));
    // The accepted "/" is the one intended change, so it is taken out before the texts are
    // compared. Anything else that slipped through would still make them differ.
    profile->GetInputs()->Clear();
    QCOMPARE(p.Saved(), saved);

    // Adding through the editor and pressing Cancel there leaves the list as it was.
    KLT_SizeCommandDlg options(nullptr, &p.config, p.user.get(), nullptr, profile);
    options.FillDialog(profile);
    auto *a = static_cast<KLT_SizeCommandTabA *>(options.GetTab("Actions"));
    OnModal<KLT_SizeActionDlg>([](KLT_SizeActionDlg *e) { e->reject(); });
    // Here the options dialog is used without being shown. Its editor is cancelled, so neither the
    // work command nor the page's view may gain a row.
    a->AddAction();
    QCOMPARE(options.GetWorkCommand()->GetActionList()->Count(), KLT_U32(1));
    QCOMPARE(a->GetView()->topLevelItemCount(), 1);
}

void SizeDlgTest::CodesNotOfferedAreKeptAndEnableRules()
{
    Profiles p;
    KLT_SizeCommand *profile = p.Default();
    // These format and contents codes have no entry in the combos, and the level count lies above
    // what the spin box allows. The two cases are treated differently, as the checks below show.
    profile->SetSaveReport(1);
    profile->SetSaveReportFormat(14);
    profile->SetSaveReportMode(102);
    profile->SetSendReportFormat(3);
    profile->SetSendReportMode(121);
    profile->SetReportLevels(5000000);
    KLT_SizeCommandDlg d(nullptr, &p.config, p.user.get(), nullptr, profile);
    d.FillDialog(profile);
    auto *g = static_cast<KLT_SizeCommandTabG *>(d.GetTab("General"));
    // Index -1 means that no entry matches code 14. UpdateCommand then writes back the code it was
    // filled with, so opening the dialog and pressing Ok does not change a profile.
    QCOMPARE(g->m_format->currentIndex(), -1);
    QCOMPARE(g->m_levels->value(), 1000000);
    QCOMPARE(d.UpdateCommand(profile), 1);
    QCOMPARE(profile->GetSaveReportFormat(), KLT_U32(14));
    QCOMPARE(profile->GetSaveReportMode(), KLT_U32(102));
    QCOMPARE(profile->GetSendReportFormat(), KLT_U32(3));
    QCOMPARE(profile->GetSendReportMode(), KLT_U32(121));
    // A number out of range is not kept like a code: the spin box limits 5000000 to its maximum of
    // 1000000, and that is what is stored.
    QCOMPARE(profile->GetReportLevels(), KLT_U32(1000000));

    // A picked entry replaces the kept code.
    g->m_format->setCurrentIndex(g->m_format->findData(4));
    QCOMPARE(d.UpdateCommand(profile), 1);
    QCOMPARE(profile->GetSaveReportFormat(), KLT_U32(4));

    // "Save" with SQL: only the format combo is on; without "Save" all four are off.
    const struct
    {
        bool save;
        KLT_U32 format;
        bool formatOn, restOn;
    } rows[] = {{true, 4, true, false}, {true, 0, true, true}, {false, 0, false, false}, {false, 4, false, false}};
    // The two inputs are the "Save" box and the format, where code 4 is the SQL export. That one
    // needs no contents choice and no file name. SaveReportClicked() is called directly, since it
    // is the step that sets the enabled states.
    for (const auto &r : rows) {
        g->m_save->setChecked(r.save);
        g->m_format->setCurrentIndex(g->m_format->findData(r.format));
        g->SaveReportClicked();
        QCOMPARE(g->m_format->isEnabled(), r.formatOn);
        QCOMPARE(g->m_contents->isEnabled(), r.restOn);
        QCOMPARE(g->m_file->isEnabled(), r.restOn);
        QCOMPARE(g->m_browse->isEnabled(), r.restOn);
    }

    // Without a desktop theme (the offscreen platform) the browse and options buttons get the
    // dialogs' own look.
    QCOMPARE(KLT_IsGuiThemed(), 0);
    QCOMPARE(g->m_browse->styleSheet(), QString(kKLT_OrqToolButtonStyle));
    auto *o = static_cast<KLT_SizeCommandTabO *>(d.GetTab("Advanced"));
    QCOMPARE(o->m_sendOptionsButton->styleSheet(), QString(kKLT_OrqToolButtonStyle));

    // Multi-byte title: stored cut on a character boundary within 259 bytes.
    g->m_title->setText(QString(260, QChar(0xE9)));
    // The letter takes two bytes in UTF-8, so 260 of them are 520 bytes. The field holds 259,
    // which would cut a letter in half. The text therefore ends at 258 bytes, that is 129 whole
    // letters.
    QCOMPARE(d.UpdateCommand(profile), 1);
    QByteArray title(profile->GetReportTitle());
    QCOMPARE(title.size(), 258);
    QCOMPARE(QString::fromUtf8(title), QString(129, QChar(0xE9)));

    // A picked directory that does not fit the field changes nothing.
    g->m_file->setText("/kept");
    // The path has 5001 characters. The setter returns 0 and leaves the old text, so a path is
    // never cut to a different one that might exist.
    QCOMPARE(g->SetSaveReportFile("/" + QString(5000, 'a')), 0);
    QCOMPARE(g->m_file->text(), QString("/kept"));
}

void SizeDlgTest::ExcludePageDuplicatesAndOrder()
{
    Profiles p;
    Boxes boxes;
    KLT_SizeCommand *profile = p.Default();
    // The list is filled by hand with two entries, so the row numbers used below are fixed
    // whatever the defaults hold.
    profile->GetExcludeDirs()->Clear();
    profile->GetExcludeDirs()->AddField("/a", "", 1);
    profile->GetExcludeDirs()->AddField("$b", "", 1);
    KLT_SizeCommandTabE page(nullptr, &p.config);
    page.FillTab(profile);
    // Adding an entry that is already there returns 0, shows the message and leaves the row count
    // at 2.
    QCOMPARE(page.AddExcludeDirValue("/a"), 0);
    QVERIFY(boxes.Saw("Message|The specified exclude directory already exists."));
    QCOMPARE(page.GetView()->topLevelItemCount(), 2);
    QCOMPARE(page.AddExcludeDirValue("/c"), 1);
    // The same message is expected again, so the record is cleared. Otherwise the second Saw()
    // would be satisfied by the first box.
    boxes.seen.clear();
    // Row 2 holds "/c" and "$b" is already in row 1, so the edit is refused and the row keeps its
    // text. An edit to a new name succeeds.
    QCOMPARE(page.EditExcludeDirValue(page.GetView()->topLevelItem(2), "$b"), 0);
    QVERIFY(boxes.Saw("The specified exclude directory already exists."));
    QCOMPARE(page.GetView()->topLevelItem(2)->text(1), QString("/c"));
    QCOMPARE(page.EditExcludeDirValue(page.GetView()->topLevelItem(2), "/d"), 1);
    // Deleting works on the selected rows. With "/a" gone, the remaining entries keep their order:
    // "$b", then the edited "/d".
    page.GetView()->topLevelItem(0)->setSelected(true);
    page.DeleteExcludeDir();
    QCOMPARE(page.UpdateCommand(profile), 1);
    QStringList names;
    for (KLT_Field *f = profile->GetExcludeDirs()->GetHead(); f; f = f->GetNext())
        names << f->GetName();
    QCOMPARE(names, QStringList({"$b", "/d"}));
}

void SizeDlgTest::RulesPageEditsTheOptionsCopy()
{
    Profiles p;
    KLT_SizeCommand *profile = p.Default();
    // The test counts rules from zero, so it first makes sure that the default profile has none.
    QCOMPARE(profile->GetSearchRules()->GetRuleCount(), KLT_U32(0));
    std::string saved = p.Saved();
    Boxes boxes;
    // Answers the rule editor: an extension rule with that operator and extensions.
    auto answer = [](const char *exts, KLT_U32 op) {
        OnModal<KLT_SearchRuleEditDlg>([exts, op](KLT_SearchRuleEditDlg *e) {
            e->GetTypeCombo()->setCurrentIndex(e->GetTypeCombo()->findData(KLT_RULE_TYPE_EXTENSION));
            e->SetFieldText("ExtData", exts);
            e->SetFieldText("Operator", QString::number(op));
            e->accept();
        });
    };

    KLT_SizeCommandDlg d(nullptr, &p.config, p.user.get(), nullptr, profile);
    d.FillDialog(profile);
    auto *r = static_cast<KLT_SizeCommandTabR *>(d.GetTab("Rules"));
    // An invalid rule gives its message and the editor opens again; the second answer is valid.
    OnModal<KLT_SearchRuleEditDlg>([answer](KLT_SearchRuleEditDlg *e) {
        e->GetTypeCombo()->setCurrentIndex(e->GetTypeCombo()->findData(KLT_RULE_TYPE_EXTENSION));
        e->SetFieldText("ExtData", "log");
        e->SetFieldText("Operator", QString::number(KLT_OP_GT));
        answer("log", KLT_OP_EQ);
        e->accept();
    });
    // AddRule() stays in its loop until the editor gives a valid rule or is cancelled. The first
    // handler registers the second answer before it accepts, because the editor reopens within
    // this same call.
    r->AddRule();
    // One message for two answers: the first, with a "greater than" operator on an extension, was
    // refused, and the second passed.
    QCOMPARE(boxes.seen.size(), 1);
    QVERIFY(boxes.seen.first().startsWith("Message|"));
    QCOMPARE(r->GetView()->topLevelItemCount(), 1);
    answer("tmp", KLT_OP_NE);
    r->AddRule();
    QCOMPARE(r->GetView()->topLevelItemCount(), 2);
    QCOMPARE(r->GetView()->topLevelItem(0)->text(0), QString::fromUtf8(VRM_GetRuleTypeName(KLT_RULE_TYPE_EXTENSION)));
    // Edit keeps the row's place; delete takes the current row.
    r->GetView()->setCurrentItem(r->GetView()->topLevelItem(0));
    answer("log txt", KLT_OP_EQ);
    r->EditRule();
    r->GetView()->setCurrentItem(r->GetView()->topLevelItem(1));
    r->DeleteRule();
    QCOMPARE(r->GetView()->topLevelItemCount(), 1);
    // QComboBox sends activated() only when the user picks an entry, not for setCurrentIndex().
    // The signal is therefore sent by hand, so that the page takes the new logic over.
    r->GetLogicCombo()->setCurrentIndex(1);
    emit r->GetLogicCombo()->activated(1);
    // The page edits its own copy: neither the dialog's command nor the profile changed.
    QCOMPARE(d.GetWorkCommand()->GetSearchRules()->GetRuleCount(), KLT_U32(0));
    QCOMPARE(p.Saved(), saved);

    // Ok writes the rules into the profile, which keeps them through save and reload.
    QCOMPARE(d.UpdateCommand(profile), 1);
    p.user->SaveConfig();
    KLT_SizeConfigUser again(&p.config, nullptr);
    again.Init(&p.config, nullptr);
    QCOMPARE(again.LoadConfig(&p.config), VRM_LOAD_OK);
    KLT_SizeCommand *back = nullptr;
    QVERIFY(again.GetCommand("Default Profile", &back));
    KLT_SearchRuleList *rules = back->GetSearchRules();
    QCOMPARE(rules->GetRuleCount(), KLT_U32(1));
    QCOMPARE(rules->GetRuleLogic(), KLT_U32(1));
    // The list holds rules by their base type. The cast gives null for any other kind, so the
    // QVERIFY after it checks the rule's type as well as guarding the next line.
    auto *ext = dynamic_cast<KLT_SearchRuleExt *>(rules->GetRuleList()->GetHead()->GetValue());
    QVERIFY(ext);
    QCOMPARE(ext->GetExtCount(), KLT_U32(2));

    // A fresh options dialog shows them.
    KLT_SizeCommandDlg shown(nullptr, &p.config, p.user.get(), nullptr, back);
    shown.FillDialog(back);
    auto *r2 = static_cast<KLT_SizeCommandTabR *>(shown.GetTab("Rules"));
    QCOMPARE(r2->GetView()->topLevelItemCount(), 1);
    QCOMPARE(r2->GetLogicCombo()->currentIndex(), 1);
}

void SizeDlgTest::CopyAndDeleteStatusTexts()
{
    // The two texts treat zero differently. The copy line uses the plural above one only, so it
    // reads "0 File", while the delete question says "0 selected files". With both kinds present
    // they are joined by a comma in one and by "and" in the other.
    const struct
    {
        KLT_U32 dirs, files;
        const char *copy, *del;
    } rows[] = {
        {0, 1, "1 File Selected For Move", "1 selected file will be deleted. Are you sure?"},
        {0, 2, "2 Files Selected For Move", "2 selected files will be deleted. Are you sure?"},
        {0, 0, "0 File Selected For Move", "0 selected files will be deleted. Are you sure?"},
        {1, 0, "1 Directory Selected For Move", "1 selected directory will be deleted. Are you sure?"},
        {3, 1, "3 Directories, 1 File Selected For Move", "3 selected directories and 1 file will be deleted. Are you sure?"},
    };
    for (const auto &r : rows) {
        QCOMPARE(QString::fromStdString(KLT_CopyStatusText(r.dirs, r.files, "Move")), QString(r.copy));
        QCOMPARE(QString::fromStdString(KLT_DeleteStatusText(r.dirs, r.files)), QString(r.del));
    }
    // A dialog shows the command's inputs until its caller sets the line.
    Profiles p;
    // The inputs name a real directory and a real file. They are entered with kind 0 for the
    // directory and 1 for the file, and the dialog counts them by kind: "1 Directory, 1 File".
    QString dir = p.home.Path("sel");
    QDir().mkpath(dir + "/sub");
    QFile file(dir + "/f.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    KLT_CopyCommand copy(p.user.get());
    copy.GetInputs()->AddItemToTail(0, QFile::encodeName(dir + "/sub").constData());
    copy.GetInputs()->AddItemToTail(1, QFile::encodeName(dir + "/f.txt").constData());
    KLT_CopyDlg c(nullptr, &p.config, p.user.get(), nullptr, &copy, "Copy", 14);
    QCOMPARE(c.GetStatusLabel()->GetText(), QString("1 Directory, 1 File Selected For Copy"));
    QCOMPARE(c.GetStatusLabel()->GetKind(), KLT_U32(3));
    // The caller's line replaces the counted one. That matters when one input stands for many
    // files, where counting inputs would tell the wrong number.
    c.SetStatus(3, "7 Files Selected For Copy");
    QCOMPARE(c.GetStatusLabel()->GetText(), QString("7 Files Selected For Copy"));
    KLT_DelCommand del(p.user.get());
    KLT_DeleteDlg e(nullptr, &p.config, p.user.get(), nullptr, &del, 14);
    // The delete question carries status kind 4, while the copy dialog shows its line with kind 3.
    QCOMPARE(e.GetStatusLabel()->GetKind(), KLT_U32(4));
}

void SizeDlgTest::ActionEditorValidationTable()
{
    Profiles p;
    // Columns are the condition mode, its directory, the action type and value, whether E-Mail is
    // enabled, and the expected outcome. A mode other than 0 needs a directory, types 0 and 18 an
    // address and type 5 a command. Type 10 passes without a value.
    const struct
    {
        KLT_U32 mode;
        const char *dir;
        KLT_U32 type;
        const char *value;
        int email;
        int valid;
        const char *message;
    } rows[] = {
        {1, "", 3, "/out", 1, 0, "Message|Condition directory is missing."},
        {2, "", 0, "a@b.c", 1, 0, "Message|Condition directory is missing."},
        {0, "", 0, "", 1, 0, "Message|Notification E-Mail address is missing."},
        {0, "", 18, "", 1, 0, "Message|Notification E-Mail address is missing."},
        {0, "", 5, "", 1, 0, "Message|Custom command name is missing."},
        {0, "", 17, "a@b.c", 0, 1, "Warning|In order to enable E-Mail notifications, open\nthe 'Options' dialog"},
        {0, "", 13, "a@b.c", 1, 1, nullptr},
        {1, "/data", 10, "", 1, 1, nullptr},
        {0, "", 5, "/usr/bin/true", 1, 1, nullptr},
    };
    for (const auto &r : rows) {
        Boxes boxes;
        // The row with type 17 turns E-Mail off. The user is warned, yet the action stays valid,
        // since notifications can be enabled later in the options.
        p.user->SetEnableEmail(r.email);
        KLT_SizeAction action;
        action.SetActionType(2);
        action.SetActionValue("/before");
        KLT_SizeActionDlg d(nullptr, &p.config, p.user.get(), nullptr, &action);
        d.FillDialog();
        d.m_condMode->setCurrentIndex(static_cast<int>(r.mode));
        d.m_condDir->setText(r.dir);
        // The type goes in before the value, because picking another type empties the value field.
        // In the reverse order each row would be validated with an empty value.
        d.m_actionType->setCurrentIndex(d.m_actionType->findData(r.type));
        d.m_actionValue->setText(r.value);
        QCOMPARE(d.Validate(), r.valid);
        if (r.message)
            QVERIFY2(boxes.Saw(r.message), r.message);
        else
            QVERIFY(boxes.seen.isEmpty());
        // The editor never changes its action before it is accepted and stored.
        d.Accept();
        // Accept() validates again. Its result is 1 for a valid row and stays 0 for a refused one,
        // whose dialog would remain open.
        QCOMPARE(d.result(), r.valid ? 1 : 0);
        // Neither validating nor accepting writes to the action. That is the work of
        // UpdateAction(), which this test does not call.
        QCOMPARE(QString(action.GetActionValue()), QString("/before"));
        QCOMPARE(action.GetActionType(), KLT_U32(2));
    }
}

void SizeDlgTest::ActionEditorTypesValuesAndCommandQuoting()
{
    Profiles p;
    // Type 10 with a directory as its value and a condition on "/data" starts with both browse
    // buttons in use, so the changes below show each of them being switched off.
    KLT_SizeAction action;
    action.SetCondMode(1);
    action.SetCondDir("/data");
    action.SetActionType(10);
    action.SetActionValue("/srv/pdf");
    KLT_SizeActionDlg d(nullptr, &p.config, p.user.get(), nullptr, &action);
    d.FillDialog();
    // The stored value survives filling; the controls follow the type and the mode.
    QCOMPARE(d.m_actionValue->text(), QString("/srv/pdf"));
    QVERIFY(d.m_valueBrowse->isEnabled());
    QVERIFY(d.m_condDir->isEnabled());
    // Mode 0 needs no condition directory, so its field and button go off together. Type 0 takes
    // an address, which cannot be browsed for, and drops the old path. Type 5 takes a program, so
    // browsing is back.
    d.m_condMode->setCurrentIndex(0);
    QVERIFY(!d.m_condDir->isEnabled() && !d.m_condBrowse->isEnabled());
    d.m_actionType->setCurrentIndex(d.m_actionType->findData(0));
    QCOMPARE(d.m_actionValue->text(), QString());
    QVERIFY(!d.m_valueBrowse->isEnabled());
    d.m_actionType->setCurrentIndex(d.m_actionType->findData(5));
    QVERIFY(d.m_valueBrowse->isEnabled());

    // Picked paths: a command comes back whole from the command-line splitter; a path that does
    // not fit the field changes nothing.
    const char *programs[] = {"/opt/my tools/run it", "/opt/it's \"q\"\\x", "/usr/bin/plain"};
    // The names hold blanks, both kinds of quotes and a backslash. SetCommand() has to quote each
    // so that the splitter gives back exactly one argument equal to the path. Otherwise a blank
    // would turn one program into a program and its arguments.
    for (const char *prog : programs) {
        QCOMPARE(d.SetCommand(QString::fromUtf8(prog)), 1);
        std::vector<std::string> args;
        QCOMPARE(VRM_SplitCommandLine(d.m_actionValue->text().toUtf8().constData(), &args), 1);
        QCOMPARE(args.size(), size_t(1));
        QCOMPARE(QString::fromStdString(args[0]), QString::fromUtf8(prog));
    }
    // Both setters get a path of 4101 characters, more than the 4095 bytes the field holds. They
    // return 0, and the command set last stays in the field.
    QString before = d.m_actionValue->text();
    QCOMPARE(d.SetCommand("/" + QString(4100, 'x')), 0);
    QCOMPARE(d.SetDestination("/" + QString(4100, 'x')), 0);
    QCOMPARE(d.m_actionValue->text(), before);

    // A value longer than 260 characters is kept whole (the field holds 4095 bytes).
    d.m_actionType->setCurrentIndex(d.m_actionType->findData(3));
    // The path has 3001 characters. It has to pass through the line edit and into the action
    // without being shortened on the way.
    QString longDir = "/" + QString(3000, 'd');
    QCOMPARE(d.SetDestination(longDir), 1);
    QCOMPARE(d.UpdateAction(), 1);
    QCOMPARE(QString(action.GetActionValue()), longDir);

    // A type that is not offered (6) keeps its type and value through Ok.
    KLT_SizeAction user;
    user.SetActionType(6);
    user.SetActionValue("stored value");
    KLT_SizeActionDlg u(nullptr, &p.config, p.user.get(), nullptr, &user);
    u.FillDialog();
    // No entry matches, so the combo shows nothing and browsing is off. Validation passes, and
    // UpdateAction() writes the stored type and value back.
    QCOMPARE(u.m_actionType->currentIndex(), -1);
    QVERIFY(!u.m_valueBrowse->isEnabled());
    QCOMPARE(u.Validate(), 1);
    QCOMPARE(u.UpdateAction(), 1);
    QCOMPARE(user.GetActionType(), KLT_U32(6));
    QCOMPARE(QString(user.GetActionValue()), QString("stored value"));
}

void SizeDlgTest::ActionsPickerChoices()
{
    Profiles p;
    KLT_SizeReport report(&p.config, p.user.get(), nullptr);
    // A status of 1 marks a result as chosen and 0 as not chosen. The three results therefore
    // start with two chosen, which the status line and the check boxes have to show.
    for (KLT_U32 status : {1u, 0u, 1u}) {
        auto *r = new KLT_SizeActionResult;
        r->SetProcessStatus(status);
        r->SetDirName("/data");
        r->SetActionType(3);
        r->SetActionValue("/out");
        report.GetActionsResultList()->AddItemToTail(r);
    }
    KLT_SizeActionsDlg d(nullptr, &report);
    QVERIFY(d.GetExecuteButton()->isEnabled());
    QCOMPARE(d.UpdateDialog(), 1);
    QCOMPARE(d.GetStatusLabel()->GetText(), QString("2 - Actions Selected For Execution"));
    QCOMPARE(d.GetStatusLabel()->GetKind(), KLT_U32(4));
    QVERIFY(d.GetExecuteButton()->isEnabled());
    QTreeWidget *view = d.GetView();
    QCOMPARE(view->topLevelItem(0)->checkState(0), Qt::Checked);
    QCOMPARE(view->topLevelItem(1)->checkState(0), Qt::Unchecked);
    // Clicks in the description column change nothing.
    view->topLevelItem(1)->setCheckState(0, Qt::Checked);
    // The box was ticked beforehand as if by a click, but column 1 holds the description. The
    // dialog must not take the tick over, so the count stays at 2. The next line but one takes the
    // tick back.
    d.ActionClicked(view->topLevelItem(1), 1);
    QCOMPARE(d.GetChosenCount(), 2);
    view->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
    // With nothing left to run, the line changes its text and kind, and Execute is switched off so
    // that the dialog cannot be accepted empty.
    d.UnselectAllActions();
    QCOMPARE(d.GetStatusLabel()->GetText(), QString("No Actions Selected For Execution"));
    QCOMPARE(d.GetStatusLabel()->GetKind(), KLT_U32(3));
    QVERIFY(!d.GetExecuteButton()->isEnabled());
    view->topLevelItem(2)->setCheckState(0, Qt::Checked);
    // In column 0 the click counts: the dialog reads the row's check state and updates the count
    // and the button.
    d.ActionClicked(view->topLevelItem(2), 0);
    QCOMPARE(d.GetStatusLabel()->GetText(), QString("1 - Action Selected For Execution"));
    QVERIFY(d.GetExecuteButton()->isEnabled());
    view->setCurrentItem(view->topLevelItem(0));
    view->topLevelItem(0)->setSelected(true);
    // Without an item the double click works on the current row. Row 0 was unchecked and becomes
    // chosen, which with row 2 makes two.
    d.ActionDoubleClicked(nullptr, 0);
    QCOMPARE(d.GetChosenCount(), 2);
    // Close returns 0, yet the statuses stay in the report.
    OnModal<KLT_SizeActionsDlg>([](KLT_SizeActionsDlg *x) { x->GetCloseButton()->click(); });
    // The statuses are written to the report as the user clicks, not when the dialog ends. Closing
    // it therefore keeps the choice, and only the return value says whether to run it.
    QCOMPARE(d.exec(), 0);
    std::vector<KLT_U32> statuses;
    for (auto *it = report.GetActionsResultList()->GetHead(); it; it = it->next)
        statuses.push_back(it->GetValue()->GetProcessStatus());
    QCOMPARE(statuses, std::vector<KLT_U32>({1, 0, 1}));
    OnModal<KLT_SizeActionsDlg>([](KLT_SizeActionsDlg *x) { x->GetExecuteButton()->click(); });
    // The same dialog runs again, now left through Execute, which returns 1.
    QCOMPARE(d.exec(), 1);
    // The report deletes its results.
}

// An imported profile's command hides its end behind blanks: the row keeps the cut
// description, the tool tip and the details view show every argument that will run.
void SizeDlgTest::ActionsPickerShowsTheWholeCommand()
{
    Profiles p;
    KLT_SizeReport report(&p.config, p.user.get(), nullptr);
    // The visible part has 29 characters, and 240 blanks follow. The text "-o -delete" thus starts
    // after 269 bytes, beyond the 259 that a row's description can hold.
    const std::string command = "find ~/Downloads -name *.part" + std::string(240, ' ') + "-o -delete";
    const struct
    {
        KLT_U32 type;
        std::string value;
    } rows[] = {{5, command}, {5, "notify-send 'two  blanks' \"a\tb\""}, {5, "broken 'quote"}, {3, "/out/report.txt"}};
    // The rows are a command with a hidden end, one with blanks inside its quoted arguments, one
    // with an open quote, and an action that runs no program.
    for (const auto &row : rows) {
        auto *r = new KLT_SizeActionResult;
        r->SetDirName("/home/user");
        r->SetCondValue(10);
        r->SetCondUnits(1);
        r->SetActionType(row.type);
        r->SetActionValue(row.value.c_str());
        report.GetActionsResultList()->AddItemToTail(r);
    }
    KLT_SizeActionsDlg d(nullptr, &report);
    QCOMPARE(d.UpdateDialog(), 1);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QTreeWidget *view = d.GetView();
    const QString row = view->topLevelItem(0)->text(1);
    // The description is full to its limit of 259 bytes, and the dangerous end of the command is
    // not in it. The tool tip and the details view have to make up for that.
    QCOMPARE(row.toUtf8().size(), 259);
    QVERIFY(!row.contains("-delete"));
    // The 240 blanks only separate arguments, so they disappear in the list. As no shell is
    // involved, "~" and "*.part" are listed unexpanded, just as the program gets them.
    const QString arguments = "Runs the program find without a shell, with 5 arguments:\n1. ~/Downloads\n2. -name\n"
                              "3. *.part\n4. -o\n5. -delete";
    const QString tip = view->topLevelItem(0)->toolTip(1);
    QVERIFY2(tip.contains("-o -delete"), qPrintable(tip));
    // The tip is rich text, so it is turned back into plain text before the numbered lines are
    // compared. That also shows that the command's characters were escaped properly.
    QVERIFY2(QTextDocumentFragment::fromHtml(tip).toPlainText().contains(arguments), qPrintable(tip));
    // The details view follows the current row.
    QVERIFY(d.GetDetailsView()->toPlainText().isEmpty());
    // Making a row current is enough to fill the view; no click or selection is needed.
    view->setCurrentItem(view->topLevelItem(0));
    const QString details = d.GetDetailsView()->toPlainText();
    QVERIFY2(details.contains(QString::fromStdString(command)), qPrintable(details));
    QVERIFY2(details.endsWith(arguments), qPrintable(details));
    // Blanks inside one argument are seen; a line that cannot run says so; a report has no argument list.
    view->setCurrentItem(view->topLevelItem(1));
    // Each blank within an argument is drawn as an open box and a tab as its own symbol. The
    // quotes are gone, since they only group the words.
    QVERIFY2(d.GetDetailsView()->toPlainText().endsWith(QString::fromUtf8("1. two\u2423\u2423blanks\n2. a\u2409b")),
             qPrintable(d.GetDetailsView()->toPlainText()));
    view->setCurrentItem(view->topLevelItem(2));
    // The open quote leaves no valid argument list, so the view gives a plain statement and no
    // numbered lines.
    QVERIFY(d.GetDetailsView()->toPlainText().contains("This command cannot run"));
    view->setCurrentItem(view->topLevelItem(3));
    QCOMPARE(d.GetDetailsView()->toPlainText(), QString("/home/user: GT 10 MBYTES: REPORT-TEXT /out/report.txt"));
    QVERIFY(d.GetDetailsView()->isReadOnly());
    // The report deletes its results.
}

void SizeDlgTest::TopFilesMenuAndRules()
{
    Profiles p;
    QMenu menu;
    QCOMPARE(KLT_OrqInitTopFilesMenu(&menu), 1);
    // The menu is written down as a list of the entries' numbers, with "-" for a separator. The
    // number in an entry's data is the preset's id, the same one that KLT_OrqInitTopFilesRules
    // takes below.
    QStringList layout;
    for (QAction *a : menu.actions())
        layout << (a->isSeparator() ? QString("-") : QString::number(a->data().toUInt()));
    QCOMPARE(layout, QStringList({"0", "-", "1", "9", "10", "11", "12", "13", "-", "2", "3", "4", "5", "-", "6", "7", "8"}));
    QCOMPARE(menu.actions().first()->text(), QString("View Top Directories Sorted By the Used Space ..."));
    QCOMPARE(menu.actions().last()->text(), QString("View Top Files Accessed More Than 5 Years Ago ..."));

    const KLT_AbsTime now = KLT_GetAbsTime();
    // Times count in units of 100 ns: 24 * 60 * 60 * 10000000 = 864000000000 for a day.
    const KLT_AbsTime day = 864000000000ull;
    // The name must contain a slash, since the file name is taken from the character after the
    // last one. For "/data/a.txt" that gives "a.txt" with the extension "txt". Directory and size
    // are the same for all rows, so only name and times decide.
    auto file = [&](const char *name, KLT_AbsTime created, KLT_AbsTime modified, KLT_AbsTime accessed) {
        tagKLT_RULE_FILE f;
        f.fullName = name;
        f.fileName = std::strrchr(name, '/') + 1;
        f.fileExt = std::strrchr(name, '.') ? std::strrchr(name, '.') + 1 : "";
        f.dirName = "/data";
        f.creationTime = created;
        f.modificationTime = modified;
        f.accessTime = accessed;
        f.size = 1000;
        return f;
    };
    // 400 days is older than the month and year limits tested, so a time set to this value cannot
    // be the reason for a match with a "recent" preset.
    const KLT_AbsTime old = now - 400 * day;
    const struct
    {
        KLT_U32 id;
        tagKLT_RULE_FILE f;
        int match;
    } rows[] = {
        {4, file("/data/a.txt", old, now - 29 * day, old), 1},
        {4, file("/data/a.txt", old, now - 31 * day, old), 0},
        {4, file("/data/a.txt", now - 2 * day, old, old), 1},
        {5, file("/data/a.txt", old, now - 300 * day, old), 1},
        {5, file("/data/a.txt", old, old, old), 0},
        {2, file("/data/a.txt", old, now, old), 1},
        {6, file("/data/a.txt", now, now, now - 400 * day), 1},
        {6, file("/data/a.txt", now, now, now - 300 * day), 0},
        {7, file("/data/a.txt", now, now, now - 1200 * day), 1},
        {8, file("/data/a.txt", now, now, now - 1200 * day), 0},
        {9, file("/data/photo.jpg", now, now, now), 1},
        {9, file("/data/notes.txt", now, now, now), 0},
        {11, file("/data/song.mp3", now, now, now), 1},
        {13, file("/data/backup.zip", now, now, now), 1},
    };
    // Each row gets an empty rule list, since the presets add their rules to the list given. The
    // pairs lie on both sides of a limit: 29 and 31 days for preset 4, 300 and 400 days for
    // presets 5 and 6.
    for (const auto &r : rows) {
        KLT_SearchRuleList rules(p.user.get());
        QCOMPARE(KLT_OrqInitTopFilesRules(p.user.get(), &rules, r.id), 1);
        QCOMPARE(VRM_EvaluateRule(&rules, r.f), r.match);
    }
    // Entry 0 opens the directories list and entry 1 shows all files, so neither has rules. 14 and
    // 99 are no presets. In each case the result is 0 and the list stays empty.
    for (KLT_U32 id : {0u, 1u, 14u, 99u}) {
        KLT_SearchRuleList rules(p.user.get());
        QCOMPARE(KLT_OrqInitTopFilesRules(p.user.get(), &rules, id), 0);
        QCOMPARE(rules.GetRuleCount(), KLT_U32(0));
    }
    // Without an update there is nothing to report, and the check still succeeds.
    QCOMPARE(KLT_OrqCheckProductUpdate(nullptr, &p.config, p.user.get(), nullptr, nullptr), 1);
    // Operation codes 3-5 show the update message; any other code does nothing.
    for (KLT_U32 op : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) {
        Boxes boxes;
        VRM_Update update;
        // The version is far above any real one, so the operation code alone decides whether a
        // message appears.
        update.SetVersion("99.0.0");
        update.SetAbsVersion(KLT_GetAbsVersion("99.0.0"));
        update.SetOpCode(op);
        QCOMPARE(KLT_OrqCheckProductUpdate(nullptr, &p.config, p.user.get(), &update, nullptr), 1);
        QCOMPARE(boxes.seen.size(), op >= 3 && op <= 5 ? 1 : 0);
    }
}

void SizeDlgTest::TopDirectoriesOnAReport()
{
    Profiles p;
    Boxes boxes;
    TreeReport t(p.home);
    KLT_SizeDirsDlg d(nullptr, &p.config, p.user.get(), nullptr);
    QCOMPARE(d.windowTitle(), QString("Top Directories"));
    // Init() starts the first pass over the report and returns at once. The rows are there only
    // after WaitForPass().
    QCOMPARE(d.Init(&t.report, nullptr), 1);
    QVERIFY(WaitForPass(d));
    // The order is by used space, and each directory includes what lies below it: 9900 for the
    // top, 5000 + 700 less, so 4200, for "docs" and 200 for "docs/old". The file counts 5, 3 and 1
    // add up in the same way.
    QCOMPARE(Column(d.GetView(), 1), QStringList({t.root, t.root + "/docs", t.root + "/docs/old"}));
    QCOMPARE(d.GetStatusLabel()->GetText(), QString("Top 3 Directories by Disk Space"));
    QCOMPARE(d.GetStatusLabel()->GetKind(), KLT_U32(3));
    QCOMPARE(Column(d.GetView(), 3), QStringList({"5", "3", "1"}));
    QVERIFY(d.GetExportButton()->isEnabled());

    // Clipboard: the selected rows in view order.
    d.CopyToClipboard();
    QVERIFY(boxes.Saw("Message|Select one or more directories to copy to the clipboard."));
    // The rows are selected in reverse, yet the text follows the view. The shares are parts of the
    // top's 9900 bytes: 4200 gives 42.4242 percent and 200 gives 2.0202.
    SelectRows(d.GetView(), {2, 1});
    d.CopyToClipboard();
    QString text = QApplication::clipboard()->text();
    QCOMPARE(text, QString("%1/docs\t3\t4200\t42.4242\n%1/docs/old\t1\t200\t2.0202\n").arg(t.root));

    // Report files in every format, read by real tools.
    const struct
    {
        KLT_U32 format;
        const char *ext;
    } formats[] = {{0, "html"}, {1, "txt"}, {2, "csv"}, {6, "pdf"}, {9, "xlsx"}};
    for (const auto &f : formats) {
        QString path = p.home.Path(QString("dirs.%1").arg(f.ext));
        QCOMPARE(d.WriteReportFile(f.format, path), 1);
        QVERIFY(QFileInfo(path).size() > 0);
    }
    // Both tools return 0 only for a file that they can read through, so a truncated or malformed
    // file fails here. They have to be installed where the test runs.
    QCOMPARE(QProcess::execute("qpdf", {"--check", p.home.Path("dirs.pdf")}), 0);
    QCOMPARE(QProcess::execute("unzip", {"-tq", p.home.Path("dirs.xlsx")}), 0);
    QFile csv(p.home.Path("dirs.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QVERIFY(csv.readAll().contains((t.root + "/docs/old").toUtf8()));

    // A new maximum runs a new pass.
    d.GetMaxCombo()->setCurrentIndex(3);
    // The export button is off while a pass runs, which shows that changing the maximum really
    // started one. The limit of 1000 does not change the result, as the report has just three
    // directories.
    QVERIFY(!d.GetExportButton()->isEnabled());
    QVERIFY(WaitForPass(d));
    QCOMPARE(d.GetDirList()->GetMaxDirCount(), KLT_U32(1000));
    QCOMPARE(d.GetView()->topLevelItemCount(), 3);

    // No source: nothing starts; an empty report: the empty text.
    KLT_SizeReport empty(nullptr, nullptr, nullptr);
    KLT_SizeDirsDlg e(nullptr, &p.config, p.user.get(), nullptr);
    // An empty report is still a source: the pass starts, ends without rows and leaves a text of
    // its own with status kind 7.
    e.Init(&empty, nullptr);
    QVERIFY(WaitForPass(e));
    QCOMPARE(e.GetStatusLabel()->GetText(), QString("No Top Directories To Display"));
    QCOMPARE(e.GetStatusLabel()->GetKind(), KLT_U32(7));
    boxes.seen.clear();
    e.SaveReportHtml();
    QVERIFY(boxes.Saw("Message|No data to save report file."));
}

// Counts and sizes in the top lists read as the main window's view gives them: in the user's
// locale, with its thousands separators.
void SizeDlgTest::TopListsShowNumbersAsTheViewDoes()
{
    // The default locale is global, so it is put back even when a check leaves the test early. The
    // member is initialized with the default in force at that moment, and that is why the object
    // is created before setDefault().
    struct LocaleKept
    {
        ~LocaleKept() { QLocale::setDefault(locale); }
        QLocale locale;
    } kept;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Profiles p;
    TreeReport t(p.home, nullptr, 1234);
    KLT_SizeDirsDlg dirs(nullptr, &p.config, p.user.get(), nullptr);
    QCOMPARE(dirs.Init(&t.report, nullptr), 1);
    QVERIFY(WaitForPass(dirs));
    // The row is looked up by path, so the check does not depend on where sorting puts the
    // directory. It holds 1234 files, enough to need a thousands separator.
    const int row = Column(dirs.GetView(), 1).indexOf(t.root + "/many");
    QVERIFY(row >= 0);
    QCOMPARE(dirs.GetView()->topLevelItem(row)->text(3), QString("1,234"));
    // The expected size is formatted by the same function the main window uses, from 1024000 bytes
    // for huge.bin and 1233 files of one byte.
    QCOMPARE(dirs.GetView()->topLevelItem(row)->text(4), KLT_ScreenSize(1024000 + 1233));
    KLT_PixmapFactory pixmaps(&p.config);
    KLT_SizeFilesDlg files(nullptr, &p.config, p.user.get(), nullptr, &pixmaps, nullptr);
    QCOMPARE(files.Init(&t.report, nullptr, 0, nullptr), 1);
    QVERIFY(WaitForPass(files));
    QCOMPARE(files.GetView()->topLevelItem(0)->text(1), t.root + "/many/huge.bin");
    // 1024000 / 1024 = 1000 KB exactly, so the figure needs the separator but is not yet turned
    // into MB. The file is in the first row because it is far larger than the next, big.iso with
    // 5000 bytes.
    QCOMPARE(files.GetView()->topLevelItem(0)->text(3), QString("1,000.00 KB"));
}

void SizeDlgTest::TopFilesOrderTextsFilesAndClipboard()
{
    Profiles p;
    Boxes boxes;
    TreeReport t(p.home);
    KLT_PixmapFactory pixmaps(&p.config);
    KLT_SizeFilesDlg d(nullptr, &p.config, p.user.get(), nullptr, &pixmaps, nullptr);
    QCOMPARE(d.Init(&t.report, nullptr, 0, nullptr), 1);
    QVERIFY(WaitForPass(d));
    // Files of all directories are in one list, the largest first: 5000, 3000, 1000, 700 and 200.
    QCOMPARE(Column(d.GetView(), 1), QStringList({t.root + "/big.iso", t.root + "/docs/a.pdf", t.root + "/docs/b.txt",
                                                  t.root + "/gone.bin", t.root + "/docs/old/c.log"}));
    QCOMPARE(d.GetStatusLabel()->GetText(), QString("Top 5 Files by File Size"));
    // gone.bin is not on disk, so its owner cannot be looked up and dashes stand in its place.
    QCOMPARE(d.GetView()->topLevelItem(3)->text(2), QString("---"));
    QVERIFY(d.GetCopyButton()->isEnabled() && d.GetMoveButton()->isEnabled() && d.GetDeleteButton()->isEnabled());
    // The bar role holds a fraction between 0 and 1, here of the 9900 bytes of the listed files,
    // and not a percentage.
    QCOMPARE(d.GetView()->topLevelItem(0)->data(4, KLT_BarRole).toDouble(), 5000.0 / 9900.0);

    SelectRows(d.GetView(), {3});
    char stamp[260];
    // This is kModified in the report's own units: 1655526400 seconds plus the 11644473600 between
    // the two epochs are 13300000000 seconds, times 10000000 units a second. The stamp is
    // formatted here so that the comparison holds in any time zone.
    KLT_FormatAbsTime(133000000000000000ull, stamp, sizeof stamp);
    // 700 of 9900 bytes are 7.0707 percent. The columns are separated by tabs and the row ends
    // with a line feed.
    QCOMPARE(d.BuildClipboardText(), QString("%1\t---\t%2/gone.bin\t700\t7.0707\n").arg(QString::fromUtf8(stamp), t.root));
    const std::pair<KLT_U32, const char *> formats[] = {{0, "html"}, {1, "txt"}, {2, "csv"}, {6, "pdf"}, {9, "xlsx"}};
    for (const auto &f : formats)
        QCOMPARE(d.WriteReportFile(f.first, p.home.Path(QString("files.%1").arg(f.second))), 1);
    QCOMPARE(QProcess::execute("qpdf", {"--check", p.home.Path("files.pdf")}), 0);
    QCOMPARE(QProcess::execute("unzip", {"-tq", p.home.Path("files.xlsx")}), 0);

    // A preset caption and its rules: the archives, that is the ".iso" only.
    KLT_SearchRuleList rules(p.user.get());
    QCOMPARE(KLT_OrqInitTopFilesRules(p.user.get(), &rules, 13), 1);
    KLT_SizeFilesDlg docs(nullptr, &p.config, p.user.get(), nullptr, &pixmaps, KLT_OrxGetTopFilesModeDescr(13));
    // The rules go in with Init() and filter the pass, while the caption was given to the
    // constructor. Status and rows must both reflect the preset: "Top 1" and the caption.
    docs.Init(&t.report, nullptr, 0, &rules);
    QVERIFY(WaitForPass(docs));
    QCOMPARE(Column(docs.GetView(), 1), QStringList({t.root + "/big.iso"}));
    QCOMPARE(docs.GetStatusLabel()->GetText(), QString("Top 1 %1").arg(KLT_OrxGetTopFilesModeDescr(13)));

    // Operations refuse an empty selection with their verb.
    KLT_SizeFilesDlg none(nullptr, &p.config, p.user.get(), nullptr, &pixmaps, nullptr);
    none.Init(&t.report, nullptr, 0, nullptr);
    QVERIFY(WaitForPass(none));
    boxes.seen.clear();
    // Nothing may be selected here. Each operation then stops before its options dialog with a
    // message that names its own verb.
    none.GetView()->clearSelection();
    none.MoveFiles();
    none.DeleteFiles();
    QVERIFY(boxes.Saw("Message|Select one or more files to move."));
    QVERIFY(boxes.Saw("Message|Select one or more files to delete."));
}

// The share column says of what it is the share, every caption fits its column, and the path
// column takes what the dialog gains when it grows, in both top lists.
void SizeDlgTest::TopListsCaptionAndColumnsFollowTheDialog()
{
    Profiles p;
    KLT_PixmapFactory pixmaps(&p.config);
    KLT_SizeFilesDlg files(nullptr, &p.config, p.user.get(), nullptr, &pixmaps, nullptr);
    QCOMPARE(files.GetView()->headerItem()->text(4), QString("% of Listed Files"));
    KLT_SizeDirsDlg dirs(nullptr, &p.config, p.user.get(), nullptr);
    // The same checks run for both dialogs. They share no base with GetView(), so the view is
    // picked by comparing the pointer.
    for (QDialog *d : std::initializer_list<QDialog *>{&files, &dirs}) {
        QTreeWidget *view = d == &files ? files.GetView() : dirs.GetView();
        auto sizes = [view] {
            QList<int> all;
            for (int i = 0; i < view->columnCount(); ++i)
                all << view->header()->sectionSize(i);
            return all;
        };
        // The columns fill the view.
        auto laidOut = [&] {
            int sum = 0;
            for (int size : sizes())
                sum += size;
            return sum == view->viewport()->width();
        };
        d->show();
        // The header lays its sections out on its next pass through the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(laidOut(), 60000);
        // Every caption fits its column.
        for (int i = 0; i < view->columnCount(); ++i)
            QVERIFY2(view->header()->sectionSize(i) >= view->header()->sectionSizeHint(i),
                     qPrintable(view->headerItem()->text(i)));
        // The expected widths are the present ones with 300 added to column 1, the path. After the
        // dialog has grown by the same 300 the others must be unchanged, and the extra height must
        // not affect any width.
        QList<int> grown = sizes();
        grown[1] += 300;
        d->resize(d->width() + 300, d->height() + 100);
        QTRY_VERIFY_WITH_TIMEOUT(laidOut(), 60000);
        QCOMPARE(sizes(), grown);
        d->hide();
    }
}

void SizeDlgTest::TopFilesMoveThroughTheManagersAndOrigin()
{
    Profiles p;
    TreeReport t(p.home);
    KLT_PixmapFactory pixmaps(&p.config);
    // The destination lies in the same private home as the tree, so the moves stay within the
    // test's own directory.
    QString dest = p.home.Path("moved");
    QDir().mkpath(dest);
    {
        Boxes boxes;
        FilesDlgUnderTest d(nullptr, &p.config, p.user.get(), nullptr, &pixmaps, nullptr);
        d.destination = dest;
        d.Init(&t.report, nullptr, 0, nullptr);
        QVERIFY(WaitForPass(d));
        // Rows 1 and 2 are docs/a.pdf and docs/b.txt in the order by size.
        SelectRows(d.GetView(), {1, 2});
        d.MoveFiles();
        // Two files are moved by one process, so the count is 1 and not 2.
        QCOMPARE(d.runs, 1);
        QVERIFY(QFile::exists(dest + "/a.pdf") && QFile::exists(dest + "/b.txt"));
        QVERIFY(!QFile::exists(t.root + "/docs/a.pdf") && !QFile::exists(t.root + "/docs/b.txt"));
        QCOMPARE(QFileInfo(dest + "/a.pdf").size(), 3000);
        QVERIFY(d.GetView()->selectedItems().isEmpty());
        // The files moved away leave the list; the analysis behind it reads them again.
        QCOMPARE(d.GetView()->topLevelItemCount(), 3);
        QVERIFY(!Column(d.GetView(), 1).contains(t.root + "/docs/a.pdf") &&
                !Column(d.GetView(), 1).contains(t.root + "/docs/b.txt"));
        // The dialog keeps the paths it took away for its caller, which can then have the analysis
        // read those places again.
        QCOMPARE(d.GetRemovedInputs(), (std::vector<std::string>{(t.root + "/docs/a.pdf").toStdString(),
                                                                 (t.root + "/docs/b.txt").toStdString()}));
        QVERIFY(boxes.seen.isEmpty());
    }
    // A report of another computer asks first; "No" moves nothing.
    TreeReport other(p.home, "elsewhere.example");
    Boxes boxes;
    boxes.answer = QMessageBox::No;
    FilesDlgUnderTest d(nullptr, &p.config, p.user.get(), nullptr, &pixmaps, nullptr);
    d.destination = dest;
    d.Init(&other.report, nullptr, 0, nullptr);
    QVERIFY(WaitForPass(d));
    SelectRows(d.GetView(), {0});
    d.CopyFiles();
    QVERIFY(boxes.Saw("Warning|The report was created on a different computer (elsewhere.example) and\nthe"));
    // The question comes before the process starts, so "No" leaves both the count and the disk
    // untouched.
    QCOMPARE(d.runs, 0);
    QVERIFY(!QFile::exists(dest + "/big.iso"));
}

void SizeDlgTest::TopFilesCopyAndDeleteThroughTheOptionDialogs()
{
    Profiles p;
    // Set before any dialog exists, so that every delete in this test goes to the private trash.
    QString trash = PrivateTrash(p.home);
    TreeReport t(p.home);
    KLT_PixmapFactory pixmaps(&p.config);
    QString dest = p.home.Path("copies");
    QDir().mkpath(dest);
    Boxes boxes;
    RealOptionsDlg<KLT_SizeFilesDlg> d(nullptr, &p.config, p.user.get(), nullptr, &pixmaps, nullptr);
    d.Init(&t.report, nullptr, 0, nullptr);
    QVERIFY(WaitForPass(d));

    // Copy: the file lands at the destination and stays where it was.
    QString status;
    AnswerCopy(dest, &status);
    SelectRows(d.GetView(), {0});
    // The call returns only after the options dialog has been answered and the process has ended.
    // The file can be checked right away.
    d.CopyFiles();
    QCOMPARE(d.runs, 1);
    QCOMPARE(status, QString("1 File Selected For Copy"));
    QCOMPARE(QFileInfo(dest + "/big.iso").size(), 5000);
    QVERIFY(QFile::exists(t.root + "/big.iso"));

    // Cancelled copy and cancelled delete change nothing.
    AnswerCopy(QString());
    SelectRows(d.GetView(), {2});
    d.MoveFiles();
    bool offered = false;
    AnswerDelete(false, &offered);
    SelectRows(d.GetView(), {1});
    d.DeleteFiles();
    QVERIFY(offered);
    // Still 1 from the copy: neither of the cancelled operations has started a process.
    QCOMPARE(d.runs, 1);
    QVERIFY(QFile::exists(t.root + "/docs/b.txt") && !QFile::exists(dest + "/b.txt"));
    QVERIFY(QFile::exists(t.root + "/docs/a.pdf"));

    // Keys of the list: a file's name typed moves to it; Delete and Shift+Delete ask the delete
    // question with the trash or the permanent delete chosen; the context menu's entries each
    // mark an Alt key of their own.
    const int interval = QApplication::keyboardInputInterval();
    QApplication::setKeyboardInputInterval(kLongWait); // the letters add up
    QTest::keyClicks(d.GetView(), "b.t");
    QApplication::setKeyboardInputInterval(interval);
    // The cell holds the full path, yet typing matches the file's own name. Matching from the
    // start of the path would never find "b.t".
    QCOMPARE(d.GetView()->currentItem()->text(1), t.root + "/docs/b.txt");
    // Both keys ask their question, and the unchanged run count in the next line shows that asking
    // alone deletes nothing.
    QCOMPARE(DeleteKeyChoices(d.GetView()), QStringList({"trash", "permanent"}));
    QCOMPARE(d.runs, 1);
    QStringList menu;
    QString keys;
    CaptureMenu(&menu, &keys);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    d.ContextEvent(&event);
    QVERIFY(menu.contains("Delete Files ..."));
    QCOMPARE(keys, QString());

    // Delete: to the trash, which keeps the record to restore it.
    offered = false;
    AnswerDelete(true, &offered);
    SelectRows(d.GetView(), {1});
    // The number is taken before the delete, so the checks below are about the difference of one
    // row and not about a fixed count.
    const int listed = d.GetView()->topLevelItemCount();
    d.DeleteFiles();
    QVERIFY(offered);
    QCOMPARE(d.runs, 2);
    QVERIFY(!QFile::exists(t.root + "/docs/a.pdf"));
    // The record and the file have to be there together, since the record is what allows the file
    // to be restored to its old place.
    QVERIFY(QFile::exists(trash + "/info/a.pdf.trashinfo"));
    QCOMPARE(QFileInfo(trash + "/files/a.pdf").size(), 3000);
    QVERIFY(boxes.seen.isEmpty());
    // The list shows what the disk holds: its rows, its count, its report file and a new pass
    // over the report, which still holds the file, leave it out.
    const QString gone = t.root + "/docs/a.pdf";
    QCOMPARE(d.GetView()->topLevelItemCount(), listed - 1);
    QVERIFY(!Column(d.GetView(), 1).contains(gone));
    QCOMPARE(d.GetStatusLabel()->GetText(), QString("Top %1 Files by File Size").arg(listed - 1));
    const QString text = p.home.Path("top.txt");
    QCOMPARE(d.WriteReportFile(1, text), 1);
    QFile written(text);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray report = written.readAll();
    QVERIFY2(report.contains("b.txt") && !report.contains("a.pdf"), report.constData());
    // The slot is called directly to start another pass. The report still lists the deleted file,
    // so the dialog must remember it as gone, or the row would return.
    d.MaxChanged(0);
    QVERIFY(WaitForPass(d));
    QCOMPARE(d.GetView()->topLevelItemCount(), listed - 1);
    QVERIFY(!Column(d.GetView(), 1).contains(gone));
    QCOMPARE(d.GetStatusLabel()->GetText(), QString("Top %1 Files by File Size").arg(listed - 1));

    // A report of another computer asks before the options dialog; "No" opens none.
    TreeReport other(p.home, "elsewhere.example");
    boxes.answer = QMessageBox::No;
    RealOptionsDlg<KLT_SizeFilesDlg> o(nullptr, &p.config, p.user.get(), nullptr, &pixmaps, nullptr);
    o.Init(&other.report, nullptr, 0, nullptr);
    QVERIFY(WaitForPass(o));
    // This counts the copy dialogs that appear. It must stay 0, because the question about the
    // other computer is answered with "No" first.
    Shown<KLT_CopyDlg> copy(true);
    SelectRows(o.GetView(), {0});
    o.CopyFiles();
    QVERIFY(boxes.Saw("Warning|The report was created on a different computer (elsewhere.example)"));
    QCOMPARE(copy.count, 0);
    QCOMPARE(o.runs, 0);
}

void SizeDlgTest::TopListsOpenPropertiesHashAndCompare()
{
    Profiles p;
    TreeReport t(p.home);
    KLT_PixmapFactory pixmaps(&p.config);
    Boxes boxes;
    UrlRecorder urls;
    RealOptionsDlg<KLT_SizeFilesDlg> d(nullptr, &p.config, p.user.get(), nullptr, &pixmaps, nullptr);
    d.Init(&t.report, nullptr, 0, nullptr);
    QVERIFY(WaitForPass(d));

    // "Open File With ..." refuses a program and opens nothing.
    QString program = t.root + "/docs/b.txt";
    // The execute permission is what makes a plain text file count as a program here; its name
    // still ends in ".txt".
    QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);
    SelectRows(d.GetView(), {2});
    d.OpenFileWith();
    QVERIFY(boxes.Saw("Message|This is a program or a batch file."));
    QVERIFY(urls.opened.isEmpty());

    // The location opens the file's directory.
    d.OpenFileLocation();
    QCOMPARE(urls.opened.size(), 1);
    QCOMPARE(urls.opened[0].toLocalFile(), t.root + "/docs");

    // Properties of the file.
    QString shown;
    // The title is read while the dialog is open and checked afterwards. An empty string would
    // mean that the dialog never appeared.
    OnModal<KLT_FilePropDlg>([&shown](KLT_FilePropDlg *f) {
        shown = f->windowTitle();
        f->reject();
    });
    d.FileProperties();
    QVERIFY(!shown.isEmpty());

    // Hash signatures: one row per selected file.
    int hashes = -1;
    // Two dialogs follow each other: accepting the first starts the calculation, and the results
    // then open from within the same call. The second handler is registered before accept() for
    // that reason.
    OnModal<KLT_HashDlg>([&hashes](KLT_HashDlg *h) {
        OnModal<KLT_HashResultsDlg>([&hashes](KLT_HashResultsDlg *r) {
            hashes = r->GetView()->topLevelItemCount();
            r->reject();
        });
        h->accept();
    });
    SelectRows(d.GetView(), {1, 2});
    d.HashSignatures();
    // Hashing goes through RunProcess() as copies do. The count was 0 until now, since opening
    // files and showing properties need no process.
    QCOMPARE(d.runs, 1);
    QCOMPARE(hashes, 2);

    // Compare: the two files in the compare dialog.
    int compared = -1;
    // The starting value of -1 differs from an empty view, so the check below fails both when no
    // dialog opens and when it opens without rows.
    OnModal<KLT_FileCompareDlg>([&compared](KLT_FileCompareDlg *c) {
        compared = c->GetView()->topLevelItemCount();
        c->reject();
    });
    SelectRows(d.GetView(), {1, 2});
    d.CompareFiles();
    QVERIFY(compared > 0);

    // Top directories: the directory opens; its properties show.
    KLT_SizeDirsDlg dirs(nullptr, &p.config, p.user.get(), nullptr);
    QCOMPARE(dirs.Init(&t.report, nullptr), 1);
    QVERIFY(WaitForPass(dirs));
    // Row 1 is "docs", the second largest directory. For a directory the recorded address is the
    // directory itself and not its parent.
    SelectRows(dirs.GetView(), {1});
    urls.opened.clear();
    dirs.OpenInExplorer();
    QCOMPARE(urls.opened.size(), 1);
    QCOMPARE(urls.opened[0].toLocalFile(), t.root + "/docs");
    shown.clear();
    OnModal<KLT_FilePropDlg>([&shown](KLT_FilePropDlg *f) {
        shown = f->windowTitle();
        f->reject();
    });
    dirs.ViewProperties();
    QVERIFY(!shown.isEmpty());
}

void SizeDlgTest::TopListsSqlExport_data()
{
    QTest::addColumn<int>("kind");
    // The column is declared as int, so the enumerators are converted. QFETCH must ask for the
    // same type.
    QTest::newRow("SQLite") << int(OrvSqlTestEnv::SQLite);
    QTest::newRow("MariaDB") << int(OrvSqlTestEnv::MariaDB);
    QTest::newRow("PostgreSQL") << int(OrvSqlTestEnv::PostgreSQL);
}

void SizeDlgTest::TopListsSqlExport()
{
    QFETCH(int, kind);
    Profiles p;
    p.user->SetEnableOdbc(1);
    // SQLite works with the settings as they are. The two servers need one started and prepared
    // first, and Prepare() returns an empty text on success or the reason for a failure.
    if (kind != OrvSqlTestEnv::SQLite) {
        // A missing MariaDB server skips this row only and does not count as a failure.
        if (kind == OrvSqlTestEnv::MariaDB && access("/usr/sbin/mariadbd", X_OK) != 0)
            QSKIP("MariaDB server not installed (scripts/setup.sh installs it)");
        std::string source, user, password;
        std::string why = OrvSqlTestEnv::Get().Prepare(OrvSqlTestEnv::Kind(kind), &source, &user, &password);
        QVERIFY2(why.empty(), why.c_str());
        p.user->SetOdbcDataSource(source.c_str());
        p.user->SetOdbcUser(user.c_str());
        p.user->SetOdbcPassword(password.c_str());
    }
    // The test looks at the database through its own export object, using the same source and
    // account that the dialogs will use.
    KLT_SqlTableExport check(&p.config, p.user.get(), nullptr);
    std::string error;
    QVERIFY2(check.Connect(p.user->GetOdbcDataSource(), p.user->GetOdbcUser(), p.user->GetOdbcPassword(), &error),
             error.c_str());
    // The table names are fixed and the database may hold rows of an earlier run, which would add
    // to the counts checked below.
    for (const char *t : {"topfiles", "topdirs"})
        check.GetManager()->ExecuteQuery((std::string("DROP TABLE IF EXISTS ") + t).c_str());

    // A report whose paths hold a quote and a line end.
    const char *odd = "it's \"odd\"\nname.dat";
    KLT_SizeReport report(nullptr, nullptr, nullptr);
    {
        KLT_SizeTreeWriter w(report.GetSizeTree());
        // The length 16 covers "/nowhere/O'Brien" exactly. The directory does not exist, so each
        // file's owner is unknown and "---" is what must arrive in the table. The quote in the
        // name would break a statement that is not quoted properly.
        KLT_SizeTree *top = w.AddDirectory(report.GetSizeTree(), "/nowhere/O'Brien", 16, KLT_SizeEntryInfo{});
        TreeReport::File(w, top, odd, 300);
        TreeReport::File(w, top, "plain.dat", 100);
        w.Flush();
    }
    Boxes boxes;
    KLT_SizeFilesDlg files(nullptr, &p.config, p.user.get(), nullptr, nullptr, nullptr);
    files.Init(&report, nullptr, 0, nullptr);
    QVERIFY(WaitForPass(files));
    SelectRows(files.GetView(), {0, 1});
    // Registers the answer for one opening of the entry dialog, so it is called again before every
    // export.
    auto answerTable = [](const char *name) {
        OnModal<KLT_EntryDlg>([name](KLT_EntryDlg *e) {
            e->GetEdit(0)->setText(name);
            e->accept();
        });
    };
    // A table name with a blank must be refused. Had it been put into a statement as it is, a
    // table called "bad" might have appeared, so that is what is looked for.
    answerTable("bad name");
    files.ExportToDatabase();
    QVERIFY(!check.GetManager()->IsTableExists("bad"));
    answerTable("topfiles");
    files.ExportToDatabase();
    QVERIFY2(boxes.Saw("Message|2 Files Exported to the SQL Database"), qPrintable(boxes.seen.join(";")));
    KLT_SqlStatement st(check.GetManager());
    // The ids grow in the order of insertion, so sorting by them gives the rows as the list showed
    // them: first the file of 300 bytes, then the one of 100.
    QVERIFY(st.Prepare("SELECT id, fname, uname, mdt, size, spercent FROM topfiles ORDER BY id") && st.Execute());
    std::vector<std::string> names;
    std::string first_mdt;
    std::vector<KLT_I64> ids;
    while (st.Fetch() == 1) {
        std::string name, owner, mdt;
        // Columns count from 1 in the order of the SELECT, so 1 is the id, 2 the file name, 3 the
        // owner and 4 the modification time.
        ids.push_back(st.GetInt(1));
        st.GetText(2, &name);
        st.GetText(3, &owner);
        st.GetText(4, &mdt);
        // Names are stored in an encoded form. Only the decoded text can be compared with the
        // original, quotes and line end included.
        names.push_back(KLT_SqlDecodeText(name));
        if (first_mdt.empty())
            first_mdt = mdt;
        QCOMPARE(QString::fromStdString(owner), QString("---"));
    }
    QCOMPARE(names, std::vector<std::string>({std::string("/nowhere/O'Brien/") + odd, "/nowhere/O'Brien/plain.dat"}));
    QVERIFY(ids.size() == 2 && ids[0] != ids[1]);
    QVERIFY2(first_mdt.find(":") != std::string::npos, first_mdt.c_str());

    KLT_SizeDirsDlg dirs(nullptr, &p.config, p.user.get(), nullptr);
    dirs.Init(&report, nullptr);
    QVERIFY(WaitForPass(dirs));
    SelectRows(dirs.GetView(), {0});
    answerTable("topdirs");
    dirs.ExportToDatabase();
    // One directory gives the singular in the message. Its row sums up the two files: a count of 2
    // and 300 + 100 = 400 bytes.
    QVERIFY(boxes.Saw("Message|1 Dir Exported to the SQL Database"));
    KLT_SqlStatement d(check.GetManager());
    QVERIFY(d.Prepare("SELECT dname, fcount, dspace FROM topdirs") && d.Execute());
    QCOMPARE(d.Fetch(), 1);
    std::string dname;
    d.GetText(1, &dname);
    QCOMPARE(KLT_SqlDecodeText(dname), std::string("/nowhere/O'Brien"));
    QCOMPARE(d.GetInt(2), KLT_I64(2));
    QCOMPARE(d.GetInt(3), KLT_I64(400));
}

void SizeDlgTest::CommandPicker()
{
    Profiles p;
    Boxes boxes;
    KLT_SizeCommandList *list = p.user->GetCommandList();
    // The default profile is removed first, so that the picker can be tested with nothing to
    // choose.
    list->ClearAll();
    {
        KLT_CommandSelectDlg empty(nullptr, p.user.get());
        QCOMPARE(empty.UpdateDialog(), 1);
        QCOMPARE(empty.GetView()->topLevelItemCount(), 0);
        empty.Accept();
        QVERIFY(boxes.Saw("Message|Select a command"));
        QCOMPARE(empty.result(), 0);
        // Both variables are filled beforehand. GetData() returns 0 without a choice and must
        // leave the name buffer as it was.
        KLT_U32 id = 7;
        char name[16] = "kept";
        QCOMPARE(empty.GetData(&id, name, sizeof name), 0);
        QCOMPARE(QString(name), QString("kept"));
    }
    KLT_U32 first = 0, second = 0;
    QVERIFY(list->AddCommand("Weekly Überblick of the archive disks", &first));
    QVERIFY(list->AddCommand("Home", &second));
    KLT_CommandSelectDlg d(nullptr, p.user.get());
    d.UpdateDialog();
    QCOMPARE(Column(d.GetView(), 1), QStringList({"Weekly Überblick of the archive disks", "Home"}));
    // An id that does not exist is no error for the caller: the result is 1, and no row is left
    // selected.
    QCOMPARE(d.SelectCommand(9999), 1);
    QVERIFY(d.GetView()->currentItem() == nullptr || !d.GetView()->currentItem()->isSelected());
    d.SelectCommand(first);
    QCOMPARE(d.GetView()->currentItem()->text(1), QString("Weekly Überblick of the archive disks"));
    // A double click accepts; GetData cuts the name on a character boundary.
    OnModal<KLT_CommandSelectDlg>([](KLT_CommandSelectDlg *x) { x->ItemClicked(nullptr, 0); });
    QCOMPARE(d.exec(), 1);
    KLT_U32 id = 0;
    // Ten bytes leave room for nine and the closing zero. "Weekly " takes seven and the umlaut
    // two, so the name ends right after a whole character.
    char name[10];
    QCOMPARE(d.GetData(&id, name, sizeof name), 1);
    QCOMPARE(id, first);
    QCOMPARE(QString::fromUtf8(name), QString("Weekly Ü"));
}

void SizeDlgTest::PluginPicker()
{
    Profiles p;
    Boxes boxes;
    {
        KLT_PluginSelectDlg empty(nullptr, &p.config, p.user.get(), nullptr);
        // The list is emptied by hand, so the dialog has no row to offer. Accept() then shows its
        // message and the result stays 0.
        empty.GetPluginList()->ClearAll();
        empty.FillDialog();
        QCOMPARE(empty.GetView()->topLevelItemCount(), 0);
        empty.Accept();
        QVERIFY(boxes.Saw("Message|Select a file classification plugin"));
        char name[8] = "kept";
        QCOMPARE(empty.GetData(name, sizeof name), 0);
        QCOMPARE(QString(name), QString("kept"));
    }
    KLT_PluginSelectDlg d(nullptr, &p.config, p.user.get(), nullptr);
    d.FillDialog();
    QCOMPARE(Column(d.GetView(), 1), QStringList({"Default File Classification Plugin"}));
    QTreeWidgetItem *row = d.GetView()->topLevelItem(0);
    d.GetView()->setCurrentItem(row);
    row->setSelected(true);
    // Eight bytes hold seven letters and the closing zero, which cuts the long plugin name to
    // "Default".
    char small[8];
    QCOMPARE(d.GetData(small, sizeof small), 1);
    QCOMPARE(QString(small), QString("Default"));
    OnModal<KLT_PluginSelectDlg>([row](KLT_PluginSelectDlg *x) { x->ItemClicked(row, 1); });
    QCOMPARE(d.exec(), 1);

    // A row whose module left the list: logged, the dialog stays open.
    d.GetPluginList()->ClearAll();
    // The exec() above left the result at 1. It is reset so that the 0 checked afterwards really
    // comes from the refused Accept().
    d.setResult(0);
    d.Accept();
    QCOMPARE(d.result(), 0);

    // "View Plugin Info ...": a web address only.
    UrlRecorder urls;
    p.config.SetProductPageUrl("https://example.org/products");
    // The first address is opened and the second, a local path, is not. One recorded address after
    // two calls proves both.
    d.ShowInfo();
    p.config.SetProductPageUrl("file:///etc");
    d.ShowInfo();
    QCOMPARE(urls.opened.size(), 1);
    QVERIFY(urls.opened[0].toString().startsWith("https://example.org/products/"));
    QVERIFY(urls.opened[0].toString().endsWith("_plugins.html"));
}

void SizeDlgTest::ClassificationResultsLevelsAndSelections()
{
    Profiles p;
    ClsFixture f(p.home);
    KLT_ClsResultsDlg d(nullptr, &p.config, p.user.get(), nullptr, &f.report);
    QCOMPARE(d.windowTitle(), QString("Fixture Plugin - File Classification Results"));
    QCOMPARE(d.UpdateDialog(), 1);
    // The only group opens at once; the empty class is not listed.
    QVERIFY(d.GetUpButton()->isEnabled());
    // Media comes first with 1500 bytes, then Texts with 50. The list is sorted by size, as the
    // order of Video before Images shows again further down.
    QCOMPARE(ViewNames(d.GetView()), QStringList({"Media", "Texts"}));
    QCOMPARE(d.GetTitleLabel()->GetText(), QString("All"));
    QVERIFY(d.GetTotalsLabel()->text().startsWith("5 Files / "));
    // Media's share of all 1550 bytes, as a fraction for the bar.
    QCOMPARE(d.GetView()->model()->index(0, 4).data(KLT_BarRole).toDouble(), 1500.0 / 1550.0);

    // Kind 3: a group's files; kind 2: classes' files.
    SelectViewRows(d.GetView(), {0});
    QCOMPARE(PathsOf(d), QStringList({f.root + "/a.jpg", f.root + "/b.png", f.root + "/c.mp4"}));
    tagKLT_CLS_SELECT select;
    // The overload with a structure describes the selection instead of listing its paths. Kind 3
    // stands for groups, 2 for classes and 1 for single files.
    QCOMPARE(d.InitSelection(&select), 1);
    QCOMPARE(select.kind, KLT_U32(3));
    QCOMPARE(select.fileCount, KLT_U32(3));
    SelectViewRows(d.GetView(), {1});
    QCOMPARE(PathsOf(d), QStringList({f.root + "/d.txt", f.root + "/e.md"}));
    QCOMPARE(d.InitSelection(&select), 1);
    QCOMPARE(select.kind, KLT_U32(2));

    // Down to a class's files and back up to the group that holds the class.
    QCOMPARE(d.GroupClicked("Media"), 1);
    QCOMPARE(ViewNames(d.GetView()), QStringList({"Video", "Images"}));
    // A name that is not in the open group returns 0 and leaves the view where it is.
    QCOMPARE(d.GroupClicked("Nowhere"), 0);
    QCOMPARE(d.ClassClicked("Images"), 1);
    QCOMPARE(d.GetViewMode(), 1);
    // Files are listed in the report's own order, which the test does not fix, so the names are
    // sorted before they are compared.
    QStringList files = ViewNames(d.GetView());
    files.sort();
    QCOMPARE(files, QStringList({f.root + "/a.jpg", f.root + "/b.png"}));
    QCOMPARE(d.GetView()->model()->index(0, 0).data(KLT_ClsRowTypeRole).toInt(), 1002);
    QVERIFY(d.GetTotalsLabel()->text().startsWith("2 Files / "));
    // The row of b.png is looked up for the same reason.
    SelectViewRows(d.GetView(), {static_cast<int>(ViewNames(d.GetView()).indexOf(f.root + "/b.png"))});
    QCOMPARE(d.InitSelection(&select), 1);
    QCOMPARE(select.kind, KLT_U32(1));
    QCOMPARE(PathsOf(d), QStringList({f.root + "/b.png"}));
    // From a class's files the first step leads back to Media, the group holding the class. Two
    // more lead to All and then to the top, where the plugin's name is the title and the Up button
    // is off.
    d.GoUp();
    QCOMPARE(d.GetViewMode(), 0);
    QCOMPARE(ViewNames(d.GetView()), QStringList({"Video", "Images"}));
    d.GoUp();
    d.GoUp();
    QCOMPARE(ViewNames(d.GetView()), QStringList({"All"}));
    QVERIFY(!d.GetUpButton()->isEnabled());
    QCOMPARE(d.GetTitleLabel()->GetText(), QString("Fixture Plugin"));
    // Nothing selected: no selection.
    d.GetView()->clearSelection();
    QCOMPARE(d.InitSelection(&select), 0);

    // A report without files lists nothing and refuses to save.
    Boxes boxes;
    KLT_ClsReport empty;
    KLT_ClsResultsDlg e(nullptr, &p.config, p.user.get(), nullptr, &empty);
    e.UpdateDialog();
    QCOMPARE(e.GetView()->model()->rowCount(), 0);
    e.ExportReport();
    QVERIFY(boxes.Saw("Message|No data to save a file classification report.\nClassify one or more directories and try again."));
}

// The keys of the classification results: Enter opens the current group or class, Backspace
// goes up, a name typed moves to it, Delete and Shift+Delete ask the delete question with the
// trash or the permanent delete chosen, and the context menu's entries mark Alt keys of their
// own.
void SizeDlgTest::ClassificationResultsKeys()
{
    Profiles p;
    ClsFixture f(p.home);
    Boxes boxes;
    KLT_ClsResultsDlg d(nullptr, &p.config, p.user.get(), nullptr, &f.report);
    QCOMPARE(d.UpdateDialog(), 1);
    QTreeView *view = d.GetView();
    // The current cell may be in any column, so the name is read from column 1 of the same row.
    auto current = [view] { return view->currentIndex().siblingAtColumn(1).data().toString(); };
    const int interval = QApplication::keyboardInputInterval();
    // With an interval of 0 the "m" starts a new search and does not extend the "t" to "tm". The
    // old value is restored once the last letter has been typed.
    QApplication::setKeyboardInputInterval(0); // each letter starts anew
    QTest::keyClicks(view, "t");
    QCOMPARE(current(), QString("Texts"));
    QTest::keyClicks(view, "m");
    QCOMPARE(current(), QString("Media"));
    QTest::keyClick(view, Qt::Key_Return);
    QCOMPARE(d.GetTitleLabel()->GetText(), QString("Media"));
    QTest::keyClick(view, Qt::Key_Backspace);
    QCOMPARE(d.GetTitleLabel()->GetText(), QString("All"));
    QTest::keyClicks(view, "t");
    QApplication::setKeyboardInputInterval(interval);
    // The helper only collects which choice each key preselects. The file check after it makes
    // sure that nothing was deleted.
    QCOMPARE(DeleteKeyChoices(view), QStringList({"trash", "permanent"}));
    QVERIFY(QFile::exists(f.root + "/d.txt"));
    QStringList menu;
    QString keys;
    CaptureMenu(&menu, &keys);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    QCOMPARE(d.ContextMenuEvent(&event), 1);
    QVERIFY(menu.contains("Delete Files ..."));
    QCOMPARE(keys, QString());
}

// Files of one deep directory: their rows in a class's list and in its compression preview are
// elided in the middle, so that each keeps its own name in sight; the preview's path column takes
// the width the numbers leave, and the numbers are right-aligned.
void SizeDlgTest::ClassificationListsShowFileNames()
{
    Profiles p;
    ClsFixture f(p.home, "cls/project-4/src/a-directory-with-a-rather-long-name/and-one-more-level-below-it");
    Boxes boxes;
    KLT_ClsResultsDlg d(nullptr, &p.config, p.user.get(), nullptr, &f.report);
    d.UpdateDialog();
    // Shown text depends on real column widths, so the dialog has to be laid out on screen before
    // anything is measured.
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));

    bool previewed = false;
    OnModal<KLT_PZipCommandDlg>([&previewed](KLT_PZipCommandDlg *c) {
        OnModal<KLT_PZipResultsDlg>([&previewed](KLT_PZipResultsDlg *r) {
            // The checks end early on a fault; the dialog closes either way.
            auto check = [&previewed, r] {
                QTreeWidget *view = r->GetView();
                // A failed check in here returns from the lambda and not from the test. That is
                // why the checks have a lambda of their own: the reject() after the call closes
                // the dialog in any case.
                QTRY_VERIFY(view->isVisible() && view->viewport()->width() > 0);
                QCOMPARE(view->topLevelItemCount(), 2);
                CheckPathsShown(view, 0);
                int others = 0;
                for (int column = 1; column < view->columnCount(); ++column) {
                    others += view->columnWidth(column);
                    for (int row = 0; row < view->topLevelItemCount(); ++row) {
                        QTreeWidgetItem *item = view->topLevelItem(row);
                        // The number columns must be wider than their longest text, so that no
                        // figure is ever shortened. Only the path column may be.
                        QVERIFY(view->columnWidth(column) > view->fontMetrics().horizontalAdvance(item->text(column)));
                        QCOMPARE(Qt::Alignment(item->textAlignment(column)) & Qt::AlignHorizontal_Mask, Qt::AlignRight);
                    }
                }
                // The path column and the numbers together fill the view exactly, and the path
                // gets more than all the others combined.
                QCOMPARE(view->columnWidth(0) + others, view->viewport()->width());
                QVERIFY(view->columnWidth(0) > others);
                // Set as the last step, so an early return from the checks above, or a dialog that
                // never opened, leaves it false for the test to notice.
                previewed = true;
            };
            check();
            r->reject();
        });
        c->accept();
    });
    SelectViewRows(d.GetView(), {1});
    d.ZipPreview();
    QVERIFY(previewed);

    QCOMPARE(d.ClassClicked("Texts"), 1);
    // The list has just changed to the class's files. Handling the pending events lets the view
    // set its columns before they are measured.
    QCoreApplication::processEvents();
    CheckPathsShown(d.GetView(), 1);
}

void SizeDlgTest::ClassificationResultsMoveAndSaveRules()
{
    const struct
    {
        const char *path;
        KLT_U32 format;
        int compress;
        const char *out;
        int compressOut;
    } rows[] = {
        {"/r/report.html", 0, 1, "/r/report.html.zip", 1}, {"/r/report.ZIP", 0, 1, "/r/report.ZIP", 1},
        {"/r/report.zip", 1, 1, "/r/report.zip", 1},        {"/r/report.html", 0, 0, "/r/report.html", 0},
        {"/r/report.msr", 3, 1, "/r/report.msr", 0},        {"/r/table", 4, 1, "/r/table", 0},
    };
    for (const auto &r : rows) {
        // The flag goes in as the user's wish and comes back as what will be done. HTML and text
        // reports get ".zip" unless the name ends in it already, in any case of letters. Formats 3
        // and 4 are not compressed, so the flag is cleared and the path kept.
        int compress = r.compress;
        QCOMPARE(KLT_ClsResultsDlg::ZipRulePath(r.path, r.format, &compress), QString(r.out));
        QCOMPARE(compress, r.compressOut);
    }

    Profiles p;
    ClsFixture f(p.home);
    QString dest = p.home.Path("moved");
    QDir().mkpath(dest);
    Boxes boxes;
    ClsDlgUnderTest d(nullptr, &p.config, p.user.get(), nullptr, &f.report);
    d.destination = dest;
    d.UpdateDialog();
    d.GetView()->clearSelection();
    // Nothing is selected, so the move stops with its message before it asks for a destination.
    d.MoveFiles();
    QVERIFY(boxes.Saw("Message|Select one or more groups, classes or files to process."));
    // A target already there keeps e.md where it was (the overwrite mode skips it).
    QFile there(dest + "/e.md");
    QVERIFY(there.open(QIODevice::WriteOnly) && there.write("old") == 3);
    there.close();
    SelectViewRows(d.GetView(), {1});
    d.MoveFiles();
    // The process has run even though one of its two files was skipped.
    QCOMPARE(d.runs, 1);
    QVERIFY(QFile::exists(dest + "/d.txt") && !QFile::exists(f.root + "/d.txt"));
    QVERIFY(QFile::exists(f.root + "/e.md") && QFile::exists(f.root + "/a.jpg"));
    // The list shows what the disk holds: the file left stays, the one moved goes.
    QCOMPARE(ViewNames(d.GetView()), QStringList({"Media", "Texts"}));
    QVERIFY2(d.GetTotalsLabel()->text().startsWith("4 Files / "), qPrintable(d.GetTotalsLabel()->text()));
    // Row 1 is Texts, now with one file. The report itself was updated along with the view, as its
    // total of 4 shows.
    QCOMPARE(d.GetView()->model()->index(1, 2).data().toString(), KLT_ScreenCount(1));
    QCOMPARE(f.report.GetTotalFiles(), 4u);
    std::vector<std::string> inputs = d.GetRemovedInputs();
    std::sort(inputs.begin(), inputs.end()); // the pools keep their own order
    // Both inputs of the move are listed, the skipped e.md too. The caller is told what was handed
    // to the process, and reading a path again does no harm when the file is still there.
    QCOMPARE(inputs, (std::vector<std::string>{(f.root + "/d.txt").toStdString(), (f.root + "/e.md").toStdString()}));
}

void SizeDlgTest::ClassificationResultsCopyAndDeleteThroughTheOptionDialogs()
{
    Profiles p;
    QString trash = PrivateTrash(p.home);
    ClsFixture f(p.home);
    QString dest = p.home.Path("copies");
    QDir().mkpath(dest);
    Boxes boxes;
    RealOptionsDlg<KLT_ClsResultsDlg> d(nullptr, &p.config, p.user.get(), nullptr, &f.report);
    d.UpdateDialog();

    // Copy of the class "Texts": both files land, the originals stay.
    QString status;
    AnswerCopy(dest, &status);
    SelectViewRows(d.GetView(), {1});
    // Selecting the class stands for its files, so the status line counts 2 files although one row
    // is selected.
    d.CopyFiles();
    QCOMPARE(d.runs, 1);
    QCOMPARE(status, QString("2 Files Selected For Copy"));
    QVERIFY(QFile::exists(dest + "/d.txt") && QFile::exists(dest + "/e.md"));
    QVERIFY(QFile::exists(f.root + "/d.txt"));

    // Cancelled delete: nothing goes.
    bool offered = false;
    AnswerDelete(false, &offered);
    SelectViewRows(d.GetView(), {1});
    d.DeleteFiles();
    QVERIFY(offered);
    QCOMPARE(d.runs, 1);
    QVERIFY(QFile::exists(f.root + "/d.txt") && QFile::exists(f.root + "/e.md"));

    // Delete to the trash.
    AnswerDelete(true, &offered, &status);
    // The rows are selected again before each operation, so that no step depends on what the last
    // one did to the selection.
    SelectViewRows(d.GetView(), {1});
    d.DeleteFiles();
    QCOMPARE(d.runs, 2);
    QCOMPARE(status, QString("2 selected files will be deleted. Are you sure?"));
    QVERIFY(!QFile::exists(f.root + "/d.txt") && !QFile::exists(f.root + "/e.md"));
    QVERIFY(QFile::exists(trash + "/info/d.txt.trashinfo") && QFile::exists(trash + "/info/e.md.trashinfo"));
    // Files of other classes are untouched by a delete of "Texts".
    QVERIFY(QFile::exists(f.root + "/a.jpg"));
}

void SizeDlgTest::ClassificationResultsOpenPropertiesAndPreview()
{
    Profiles p;
    ClsFixture f(p.home);
    Boxes boxes;
    UrlRecorder urls;
    KLT_ClsResultsDlg d(nullptr, &p.config, p.user.get(), nullptr, &f.report);
    d.UpdateDialog();

    // Compression preview of the class "Texts": its two files are estimated.
    int previewed = -1;
    OnModal<KLT_PZipCommandDlg>([&previewed](KLT_PZipCommandDlg *c) {
        OnModal<KLT_PZipResultsDlg>([&previewed](KLT_PZipResultsDlg *r) {
            previewed = r->GetView()->topLevelItemCount();
            r->reject();
        });
        c->accept();
    });
    SelectViewRows(d.GetView(), {1});
    d.ZipPreview();
    QCOMPARE(previewed, 2);

    // The files of "Texts": a program asks first; "No" opens nothing, "Yes" opens it.
    d.ClassClicked("Texts");
    QCOMPARE(d.GetViewMode(), 1);
    QStringList names = ViewNames(d.GetView());
    // The position of d.txt is not fixed, so its row is searched for. The class has two files, so
    // the other one is at 1 - row further down.
    int row = names.indexOf(f.root + "/d.txt");
    QVERIFY2(row >= 0, qPrintable(names.join(",")));
    QFile::setPermissions(f.root + "/d.txt", QFile::permissions(f.root + "/d.txt") | QFile::ExeOwner);
    const struct
    {
        QMessageBox::StandardButton answer;
        int opened;
    } answers[] = {{QMessageBox::No, 0}, {QMessageBox::Yes, 1}};
    // "No" comes first and must open nothing. "Yes" comes last, so after the loop the one recorded
    // address is the file it opened.
    for (const auto &a : answers) {
        boxes.seen.clear();
        urls.opened.clear();
        boxes.answer = a.answer;
        SelectViewRows(d.GetView(), {row});
        d.OpenFile();
        QVERIFY(boxes.Saw("Message|This is a program or a batch file.\nDo you want to execute it?"));
        QCOMPARE(urls.opened.size(), a.opened);
    }
    QCOMPARE(urls.opened[0].toLocalFile(), f.root + "/d.txt");
    boxes.seen.clear();
    // Choosing another program for a program file is refused outright, without a question, so the
    // number of opened addresses stays at 1.
    d.OpenFileWith();
    QVERIFY(boxes.Saw("Message|This is a program or a batch file."));
    QCOMPARE(urls.opened.size(), 1);

    // An ordinary file opens without a question; its location opens its directory.
    int other = 1 - row;
    boxes.seen.clear();
    urls.opened.clear();
    SelectViewRows(d.GetView(), {other});
    d.OpenFile();
    QVERIFY(boxes.seen.isEmpty());
    QCOMPARE(urls.opened.size(), 1);
    QCOMPARE(urls.opened[0].toLocalFile(), f.root + "/e.md");
    d.OpenFileLocation();
    QCOMPARE(urls.opened.size(), 2);
    QCOMPARE(urls.opened[1].toLocalFile(), f.root);

    // Properties of the file.
    QString shown;
    OnModal<KLT_FilePropDlg>([&shown](KLT_FilePropDlg *pd) {
        shown = pd->windowTitle();
        pd->reject();
    });
    d.FileProperties();
    QVERIFY(!shown.isEmpty());
}

void SizeDlgTest::ClassificationResultsSave()
{
    Profiles p;
    ClsFixture f(p.home);
    Boxes boxes;
    QString out = p.home.Path("out");
    QDir().mkpath(out);
    KLT_ClsResultsDlg d(nullptr, &p.config, p.user.get(), nullptr, &f.report);
    d.UpdateDialog();
    QCOMPARE(d.GroupClicked("Media"), 1);
    // Runs python3 over a saved file; 0 when the script's check holds.
    auto python = [](const char *script, const QString &file) {
        QProcess run;
        run.start("python3", {"-c", script, file});
        run.waitForFinished(kLongWait);
        if (run.exitCode() != 0)
            qWarning("%s", run.readAllStandardOutput().constData());
        return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
    };

    // The group open, compressed HTML: a file in a missing directory is refused first; the
    // archive gets ".zip" and holds the group's files only.
    QString missing = out + "/none/media.html";
    OnModal<KLT_ClsSaveReportDlg>([out, missing](KLT_ClsSaveReportDlg *s) {
        s->GetTitleEdit()->setText("");
        s->SelectFormat(0);
        s->GetPathEdit()->setText(missing);
        s->GetCompressCheck()->setChecked(true);
        // The first accept() must leave the dialog open, because the directory "none" does not
        // exist. The path is then corrected and accepted within the same handler, so one
        // ExportReport() covers both cases.
        s->accept();
        if (!s->isVisible())
            qWarning("a missing directory was accepted");
        s->GetPathEdit()->setText(out + "/media.html");
        s->accept();
    });
    d.ExportReport();
    QVERIFY(boxes.Saw("Message|Specify a report file in an existing directory."));
    // The title field was left empty, so the report falls back to its standard title.
    QCOMPARE(QString(f.report.GetReportTitle()), QString("File Classification Report"));
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList({"media.html.zip"}));
    // One path is from the open group Media and the other from the class Texts outside it. The
    // archive may contain the first only, and its single entry keeps the name without ".zip".
    QByteArray a = QFile::encodeName(f.root + "/a.jpg"), t = QFile::encodeName(f.root + "/d.txt");
    QCOMPARE(python(QString("import sys, zipfile\n"
                            "z = zipfile.ZipFile(sys.argv[1])\n"
                            "html = z.read('media.html')\n"
                            "sys.exit(0 if z.namelist() == ['media.html'] and b'%1' in html and b'%2' not in html "
                            "and b'File Classification Report' in html else 1)\n")
                        .arg(QString::fromUtf8(a), QString::fromUtf8(t))
                        .toUtf8()
                        .constData(),
                    out + "/media.html.zip"),
             0);

    // The whole report as JSON, the group still open: every class is in and the export group
    // is cleared; the title is the one entered.
    OnModal<KLT_ClsSaveReportDlg>([out](KLT_ClsSaveReportDlg *s) {
        // The group Media is still open, but this contents choice covers the whole report. Both
        // paths must be in the file, while the class without files must not appear among the
        // items.
        s->GetTitleEdit()->setText("All Classes");
        s->SelectFormat(14);
        s->GetModeCombo()->setCurrentIndex(s->GetModeCombo()->findData(5));
        s->GetPathEdit()->setText(out + "/all.json");
        s->accept();
    });
    d.ExportReport();
    // The first export was limited to a group. If that limit stayed set in the report, this one
    // would silently lack the other classes.
    QVERIFY(f.report.GetExportGroup() == nullptr);
    QCOMPARE(QString(f.report.GetReportTitle()), QString("All Classes"));
    QCOMPARE(python(QString("import sys, json\n"
                            "doc = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                            "paths = [i['path'] for i in doc['items']]\n"
                            "sys.exit(0 if '%1' in paths and '%2' in paths and 'Empty' not in paths else 1)\n")
                        .arg(QString::fromUtf8(a), QString::fromUtf8(t))
                        .toUtf8()
                        .constData(),
                    out + "/all.json"),
             0);

    // Cancel saves nothing.
    OnModal<KLT_ClsSaveReportDlg>([](KLT_ClsSaveReportDlg *s) { s->reject(); });
    d.ExportReport();
    // Still the two files of the exports above, so the cancelled one wrote nothing.
    QCOMPARE(QDir(out).entryList(QDir::Files).size(), 2);
}

void SizeDlgTest::MainWindowKeepsTheAcceptedProfile()
{
    Home home;
    Boxes boxes;
    auto w = StartWindow();
    QVERIFY(w);
    QString tree = MakeTree(home, "tree", 3);
    SetInputs(w.get(), {tree});
    RealProfileDialog real;
    OnModal<KLT_SizeDlg>([](KLT_SizeDlg *d) {
        // The title is changed in the dialog's own copy, as the options would do it. Accepting the
        // dialog has to carry it into the window's profile.
        d->GetWorkCommand()->SetReportTitle("Accepted Title");
        d->Accept();
    });
    w->AnalyzeDiskSpace();
    QVERIFY(QTest::qWaitFor([&]() { return QString(DefaultProfile(w.get())->GetReportTitle()) == "Accepted Title"; }, kLongWait));
    // Saved when the dialog was accepted (written on a worker), before the analysis ends.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // A fresh object reads the file on each try, as the write happens in the background
            // and may not be finished yet. A failed load simply counts as not yet.
            KLT_SizeConfigUser again(w->GetProductConfig(), nullptr);
            again.Init(w->GetProductConfig(), nullptr);
            KLT_SizeCommand *saved = nullptr;
            return again.LoadConfig(w->GetProductConfig()) == VRM_LOAD_OK && again.GetCommand("Default Profile", &saved) &&
                   QString(saved->GetReportTitle()) == "Accepted Title";
        }, kLongWait));
    // The analysis was started along with the save. Waiting until it can be started again makes
    // sure that it has ended before the window and its home are destroyed.
    QVERIFY(QTest::qWaitFor([&]() { return w->GetAnalyzeAction()->isEnabled(); }, kLongWait));
}

int main(int argc, char **argv)
{
    // The driver manager reads its set-up once: the test's own, before any connection.
    OrvSqlTestEnv::Get();
    // Widgets need the application object, so it is created before any test runs, and it outlives
    // the test object declared after it.
    QApplication app(argc, argv);
    SizeDlgTest test;
    // The exit code is the number of failed tests, so 0 means that all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "sizedlg_test.moc"
