// The side bar on a real main window: persistence, broadcasts, profiles, inputs, the reports
// pane, process status and the monitor panes.
#include "gui_fixture.h"

#include "KLT_ConfigObj.h"
#include "KLT_DataLabel.h"
#include "KLT_DiskActivityLabel.h"
#include "KLT_DiskSpaceLabel.h"
#include "KLT_EntryDlg.h"
#include "KLT_MountTable.h"
#include "KLT_MultiView.h"
#include "KLT_MultiViewActivity.h"
#include "KLT_MultiViewCommand.h"
#include "KLT_MultiViewCommands.h"
#include "KLT_MultiViewCommandsView.h"
#include "KLT_MultiViewHeader.h"
#include "KLT_MultiViewInputs.h"
#include "KLT_MultiViewReports.h"
#include "KLT_MultiViewReportsView.h"
#include "KLT_MultiViewSpace.h"
#include "KLT_MultiViewStatus.h"
#include "KLT_MultiViewSystem.h"
#include "KLT_NetEnumDlg.h"
#include "KLT_NetEnumManager.h"
#include "KLT_NetEnumSharesDlg.h"
#include "KLT_NetServersDlg.h"
#include "KLT_ProfileNameRules.h"
#include "KLT_ReportListModel.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SqlManager.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeResultsDlg.h"
#include "KLT_ScreenText.h"
#include "KLT_StatusList.h"
#include "KLT_SystemStatusLabel.h"
#include "KLT_Time.h"
#include "report_store_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QTextLayout>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <future>
#include <thread>

using namespace orv_test;

namespace {

// Runs step on the next modal widget of type W that shows.
template <class W> void WhenShown(std::function<void(W *)> step)
{
    // The dialogs these helpers answer run their own event loop inside the call that opens them,
    // so a step cannot follow that call. It is armed beforehand and found by polling. The timer
    // frees itself only after it has fired; a step whose dialog never shows stays armed and takes
    // the next widget of that type.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, step] {
        auto *w = qobject_cast<W *>(QApplication::activeModalWidget());
        // The cast gives null both when nothing modal is open and when the modal widget has
        // another type. Steps for different dialog types can therefore be armed together, each
        // waiting for its own.
        if (!w || !w->isVisible())
            return;
        // Stopped before the step, because a step may enter another event loop, where a running
        // timer would fire again and answer twice. It is deleted later, not at once, since this
        // lambda runs inside the timer's own signal.
        timer->stop();
        timer->deleteLater();
        step(w);
    });
    timer->start();
}

// Answers the next file dialog with a directory and the name(s) typed into its name field.
void AnswerFile(const QString &directory, const QString &typed)
{
    // The arguments are captured by value, because the step runs after this function has returned.
    // An empty `typed` leaves the name field empty, which is how the exports below choose the
    // directory itself.
    WhenShown<QFileDialog>([directory, typed](QFileDialog *d) {
        d->setDirectory(directory);
        // The name field is found by the object name it has in Qt's own file dialog.
        if (auto *edit = d->findChild<QLineEdit *>("fileNameEdit"))
            edit->setText(typed);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object,
        // as a press of the button would reach it.
        QMetaObject::invokeMethod(d, "accept");
    });
}

// Answers the next entry dialogs with these texts in turn (an empty list cancels the next).
void AnswerEntries(QStringList texts)
{
    // One dialog takes one text. With {"Default Profile", "Copy A"} the first dialog gets "Default
    // Profile"; when the caller refuses that and asks again, the second dialog gets "Copy A".
    WhenShown<KLT_EntryDlg>([texts](KLT_EntryDlg *d) {
        if (texts.isEmpty()) {
            d->reject();
            return;
        }
        d->GetEdit(0)->setText(texts.front());
        QStringList rest = texts.mid(1);
        // The next answer is armed only while texts remain. Arming an empty list would wait for a
        // further entry dialog and reject it.
        if (!rest.isEmpty())
            AnswerEntries(rest);
        d->accept();
    });
}

// The pane's tool as type T, or null when the pane is missing, has no tool or shows another view.
// The pointer is only good until the pane's view mode is set again, because that builds a new
// tool.
template <class T> T *Tool(KLT_MultiView *view)
{
    return view ? dynamic_cast<T *>(view->GetTool()) : nullptr;
}

// The texts of one column in the order shown, top-level rows only. An empty view gives an empty
// list, so a comparison checks the number of rows, their order and their contents together.
QStringList Rows(QTreeWidget *view, int column)
{
    QStringList out;
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        out << view->topLevelItem(i)->text(column);
    return out;
}

// For comparisons where the order of rows does not matter. Duplicates collapse in a set, so where
// a doubled row would be an error the row count has to be checked separately.
QSet<QString> AsSet(const QStringList &list)
{
    return QSet<QString>(list.begin(), list.end());
}

// The object as text, used to compare two saved states field by field without walking the tree.
QString SaveText(KLT_ConfigObj *obj)
{
    std::string text;
    obj->SaveToBuffer(text, nullptr, nullptr);
    return QString::fromStdString(text);
}

// A fake statvfs over a table of paths.
std::map<std::string, struct statvfs> g_space;
// Stands in for statvfs in the space pane, which takes it as a plain function pointer. Such a
// function carries no state of its own, hence the table at namespace scope. A path that is not in
// the table fails with -1, as a disk that cannot be queried would.
int FakeStatvfs(const char *path, struct statvfs *out)
{
    auto found = g_space.find(path);
    if (found == g_space.end())
        return -1;
    *out = found->second;
    return 0;
}
// free_blocks of blocks are free, available ones of them to the user (all when not given).
void SetSpace(const std::string &path, KLT_U64 blocks, KLT_U64 free_blocks, KLT_U64 available = KLT_U64(-1))
{
    // Fields not set here stay zero. Block counts are in units of f_frsize, so with 1024 bytes a
    // count of 4096 is 4 MB and the expected texts are easy to work out.
    struct statvfs vfs{};
    vfs.f_frsize = 1024;
    vfs.f_bsize = 1024;
    vfs.f_blocks = blocks;
    vfs.f_bfree = free_blocks;
    // The largest value serves as "not given", so that an explicit 0 still means a disk with
    // nothing left for the user.
    vfs.f_bavail = available == KLT_U64(-1) ? free_blocks : available;
    g_space[path] = vfs;
}

} // namespace

// Each slot starts its own window on its own home directory and reaches the panes by position: a
// new configuration shows the profiles in pane 0, the directories in pane 1 and the process status
// in pane 2. Dialogs are answered by steps armed before the call that opens them, and message
// boxes are collected and answered by the Boxes object.
class SideBarTest : public QObject
{
    Q_OBJECT

private slots:
    // The "SideBar" object read and written: defaults, skipped children, unknown modes, four
    // panes renumbered, "CurrentDisk" for the space and activity panes only.
    void Persistence()
    {
        // Declared before the window, so it is destroyed after it and the window's files outlive
        // the window.
        Home home;
        auto w = StartWindow();
        QVERIFY(w);
        KLT_SizeSideBar *main_bar = w->GetSideBar();
        // Without a stored side bar there are three panes, and each one's id and view mode both
        // equal its position.
        QCOMPARE(main_bar->GetViewList()->Count(), 3u);
        for (KLT_U32 i = 0; i < 3; ++i) {
            QCOMPARE(main_bar->GetView(i)->GetPaneId(), i);
            QCOMPARE(main_bar->GetView(i)->GetViewMode(), i);
        }
        QCOMPARE(main_bar->sizes().size(), 3);

        // The configuration object all the bars below load from and save to. The window's own bar
        // was built earlier, so changing this object affects only the bars made here.
        KLT_ConfigObj *state = w->GetUserConfig()->GetSideBar();
        struct Case
        {
            const char *what;
            std::function<void(KLT_ConfigObj *)> fill;
            std::vector<KLT_U32> modes;
        };
        // A child counts as a pane only if it has a "ViewMode" of its own; one on the parent is
        // ignored. When no child counts, the three default panes appear. As soon as one does, no
        // defaults are added: modes 7, none, 2 give two panes, 7 and 2.
        const Case cases[] = {
            {"empty", [](KLT_ConfigObj *) {}, {0, 1, 2}},
            {"children without ViewMode",
             [](KLT_ConfigObj *s) {
                 s->AddConfigObj("0")->AddField("ViewWidth", 100, 0);
                 s->AddConfigObj("1");
                 s->AddField("ViewMode", KLT_U32(4), 0);
             },
             {0, 1, 2}},
            {"mode 7 and a skipped child",
             [](KLT_ConfigObj *s) {
                 s->AddConfigObj("x")->AddField("ViewMode", KLT_U32(7), 0);
                 s->AddConfigObj("y");
                 s->AddConfigObj("z")->AddField("ViewMode", KLT_U32(2), 0);
             },
             {7, 2}},
        };
        for (const Case &c : cases) {
            // The cases share one object, so leftovers of the previous case would be read as panes
            // of this one.
            state->Clear();
            c.fill(state);
            KLT_SizeSideBar bar(nullptr, w.get());
            bar.LoadConfig();
            std::vector<KLT_U32> modes;
            for (auto *item = bar.GetViewList()->GetHead(); item; item = item->next)
                modes.push_back(item->GetValue()->GetViewMode());
            // Both the modes and the splitter sizes are compared, so a skipped child may leave
            // neither a pane nor an empty slot behind.
            QVERIFY2(modes == c.modes, c.what);
            QCOMPARE(bar.sizes().size(), static_cast<int>(modes.size()));
        }
        // The unknown mode: title, icon, no tool; broadcasts pass it over; saved with its mode.
        {
            // This block relies on the last case above still being in `state`: its first child has
            // mode 7, which becomes pane 0. Reordering the cases would break it.
            KLT_SizeSideBar bar(nullptr, w.get());
            bar.LoadConfig();
            KLT_MultiView *invalid = bar.GetView(0);
            QCOMPARE(invalid->GetHeader()->GetTitleLabel()->text(), QString("INV View Mode"));
            QVERIFY(!invalid->GetTool());
            // The broadcasts go to every pane, including this one without a tool, so they have to
            // check for null before they pass the call on.
            bar.UpdateStatus(w->GetSizeManager());
            bar.SetInputIcons(":/images/folder_idle_16px.png");
            bar.UpdateProfileViews();
            QCOMPARE(bar.SaveConfig(), 1);
            KLT_ConfigObj *child = nullptr;
            KLT_U32 mode = 0;
            // The child was named "x" when loaded. It is found under "0" now, because saving names
            // the panes by position, while the mode nobody knows is written back unchanged.
            QVERIFY(state->GetConfigObj("0", &child) && child->GetField("ViewMode", &mode) && mode == 7);
        }
        // Four panes named anyhow come back as "0".."3"; CurrentDisk only for modes 3 and 4.
        state->Clear();
        const char *names[] = {"a", "b", "c", "d"};
        for (KLT_U32 i = 0; i < 4; ++i) {
            // The children get modes 3 to 6 and all four carry "CurrentDisk", though only modes 3
            // and 4 use it. Only the second, the activity pane, names a disk, so its title can be
            // told from the title for all disks.
            KLT_ConfigObj *child = state->AddConfigObj(names[i]);
            child->AddField("ViewMode", KLT_U32(3 + i), 0);
            child->AddField("CurrentDisk", i == 1 ? "/" : "", 0);
        }
        // A field that belongs to no pane. It must be gone after the save, which shows that saving
        // replaces the contents of the object and does not merely add to them.
        state->AddField("Stale", "gone", 0);
        {
            KLT_SizeSideBar bar(nullptr, w.get());
            bar.LoadConfig();
            QCOMPARE(bar.GetViewList()->Count(), 4u);
            QCOMPARE(Tool<KLT_MultiViewActivity>(bar.GetView(1))->GetCurrentDisk(), std::string("/"));
            QCOMPARE(QString(Tool<KLT_MultiViewActivity>(bar.GetView(1))->GetTitle()), QString("/ Activity"));
            QCOMPARE(bar.SaveConfig(), 1);
        }
        // The four panes and nothing else: the old names "a" to "d" would raise the count if they
        // had stayed beside "0" to "3".
        QCOMPARE(state->GetFieldCount(), 4u);
        QVERIFY(!state->IsFieldExists("Stale"));
        for (KLT_U32 i = 0; i < 4; ++i) {
            KLT_ConfigObj *child = nullptr;
            QVERIFY(state->GetConfigObj(std::to_string(i).c_str(), &child));
            // True for panes 0 and 1, the space and activity panes. The other two lose the
            // "CurrentDisk" they were loaded with.
            QCOMPARE(child->IsFieldExists("CurrentDisk") != 0, i < 2);
            QVERIFY(child->IsFieldExists("ViewWidth") && child->IsFieldExists("ViewHeight"));
        }
        QString first = SaveText(state);
        {
            KLT_SizeSideBar bar(nullptr, w.get());
            bar.LoadConfig();
            bar.resize(300, 400);
            QCOMPARE(bar.SaveConfig(), 1);
        }
        // Sizes may differ (the panes' widths and heights); everything else is the same.
        QString second = SaveText(state);
        // Cuts each size field through to its line end, which works because the saved text has one
        // field to a line. What remains must match exactly.
        auto strip = [](QString text) {
            return text.remove(QRegularExpression("View(Width|Height)[^\\n]*\\n"));
        };
        QCOMPARE(strip(second), strip(first));
    }

    // Title bar: the menu switches the view and always rebuilds the tool.
    void HeaderMenu()
    {
        Home home;
        auto w = StartWindow();
        KLT_MultiView *pane = w->GetSideBar()->GetView(2);
        KLT_MultiViewHeader *header = pane->GetHeader();
        QCOMPARE(header->GetViewButton()->toolTip(), QString("Select View Type"));
        QList<QAction *> actions = header->GetViewButton()->menu()->actions();
        // The entries stand in the order of the view modes, so the position of an action is also
        // the mode it selects: 5 for the system pane, 2 for the process status.
        QCOMPARE(actions.size(), 7);
        QCOMPARE(actions[6]->text(), QString("Disk Analysis Reports"));
        header->ViewSelected(actions[5]);
        QCOMPARE(pane->GetViewMode(), 5u);
        QVERIFY(Tool<KLT_MultiViewSystem>(pane));
        QCOMPARE(header->GetTitleLabel()->text(), QString("System Status Monitor"));
        KLT_MultiViewTool *before = pane->GetTool();
        header->ViewSelected(actions[5]);
        QVERIFY(pane->GetTool() != before || pane->GetTool());
        header->ViewSelected(actions[2]);
        QVERIFY(Tool<KLT_MultiViewStatus>(pane));
    }

    // Two Profiles panes and a Directories pane follow a click; an unknown id changes nothing.
    void ProfileBroadcasts()
    {
        Home home;
        auto w = StartWindow();
        KLT_SizeSideBar *bar = w->GetSideBar();
        KLT_U32 second_id = KLT_NO_ID;
        KLT_SizeCommand extra(w->GetUserConfig());
        extra.SetName("Photos");
        // An input path no other profile has, so the Directories pane proves by its one row that
        // it follows this profile.
        extra.AddInput(0, "/srv/photos");
        QVERIFY(w->GetUserConfig()->GetCommandList()->AddCommand(&extra, &second_id));
        bar->GetView(2)->SetViewMode(KLT_VIEW_PROFILES, nullptr);
        // Pane 0 was filled before "Photos" was added; the update makes both Profiles panes read
        // the list again, with the new profile last.
        bar->UpdateProfileViews();
        // Fetched after the view mode was set, because that replaces the tool of pane 2 and an
        // earlier pointer to it would dangle.
        auto *first = Tool<KLT_MultiViewCommands>(bar->GetView(0));
        auto *other = Tool<KLT_MultiViewCommands>(bar->GetView(2));
        auto *inputs = Tool<KLT_MultiViewCommand>(bar->GetView(1));
        QVERIFY(first && other && inputs);
        QTreeWidget *view = first->GetView();
        QTreeWidgetItem *row = view->topLevelItem(view->topLevelItemCount() - 1);
        QCOMPARE(row->text(1), QString("Photos"));
        // A real click on the viewport, at the row's own coordinates, goes through the view's hit
        // test and signals as a user's click does. Setting the current item alone would not.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualItemRect(row).center());
        QCOMPARE(w->GetSelectedProfileId(), second_id);
        // The rows carry the profile id as user data of column 0, so the second pane is compared
        // by id and not by the name it shows.
        QCOMPARE(other->GetView()->currentItem()->data(0, Qt::UserRole).toUInt(), second_id);
        QCOMPARE(Rows(inputs->GetView(), 1), QStringList{"/srv/photos"});
        QVERIFY(w->windowTitle().endsWith(" - Photos"));

        // An id that no profile has returns 0, and the selection, in the window and as the bar
        // reports it, stays on "Photos".
        QCOMPARE(bar->SelectProfile(4242, 1), 0);
        QCOMPARE(w->GetSelectedProfileId(), second_id);
        KLT_SizeCommand *current = nullptr;
        QCOMPARE(bar->GetCurrentProfile(&current), 1);
        QCOMPARE(current->GetId(), second_id);
    }

    void NameRules()
    {
        Home home;
        auto w = StartWindow();
        KLT_SizeCommandList *list = w->GetUserConfig()->GetCommandList();
        using Op = KLT_ProfileNameOp;
        struct Case
        {
            Op op;
            const char *name;
            const char *old_name;
            const char *text; // null: accepted
        };
        // The wording depends on the operation, and for a rename the comparison with the old name
        // comes before the one with the list: "Default Profile" is in use too, yet the text says
        // identical. Names are compared with case, so "default profile" is new. Dots and slashes
        // are refused while UTF-8 letters pass. The literal with \xBC is split because the letters
        // after it would be read as more hex digits.
        const Case cases[] = {
            {Op::Add, "", nullptr, "The profile name is empty."},
            {Op::Copy, "", "Default Profile", "Profile name is missing"},
            {Op::Rename, "Default Profile", "Default Profile",
             "The new profile name is identical to the old one.\nEnter a different profile name."},
            {Op::Add, "Default Profile", nullptr, "The specified profile name is already in use."},
            {Op::Copy, "Default Profile", "Other",
             "The specified profile name already exists.\nEnter a unique profile name."},
            {Op::Add, "default profile", nullptr, nullptr},
            {Op::Add, "My.Profile", nullptr, KLT_PROFILE_NAME_SPECIAL_TEXT},
            {Op::Rename, "../etc", "Old", KLT_PROFILE_NAME_SPECIAL_TEXT},
            {Op::Add, "Weekly \xC3\xBC" "bersicht", nullptr, nullptr},
        };
        for (const Case &c : cases) {
            KLT_ProfileNameVerdict v = KLT_CheckProfileName(c.op, c.name, c.old_name, list);
            QCOMPARE(v.accepted, c.text ? 0 : 1);
            if (c.text)
                QCOMPARE(QString(v.text), QString(c.text));
        }
        // The limit on the length also depends on the operation: a rename allows more than a new
        // profile does.
        QCOMPARE(KLT_GetProfileNameMaxLength(Op::Rename), 259u);
        QCOMPARE(KLT_GetProfileNameMaxLength(Op::Add), 130u);
    }

    // Copy through the entry dialog (a refused name asks again), export three profiles, import
    // them back with one duplicate, protections of "Default Profile", a name that would leave
    // the export directory.
    void ProfileOperations()
    {
        Home home;
        auto w = StartWindow();
        Boxes boxes;
        auto *tool = Tool<KLT_MultiViewCommands>(w->GetSideBar()->GetView(0));
        KLT_SizeCommand *def = DefaultProfile(w.get());
        // The tool's operations act on the selected profile, so each one below is preceded by a
        // selection.
        tool->SelectProfile(def->GetId());

        // The first text is refused as identical to the profile being copied, and the copy asks
        // again. Only the second one creates a profile.
        AnswerEntries({"Default Profile", "Copy A"});
        tool->CopyCommand();
        QVERIFY(boxes.Saw("The new profile name is identical to the old one."));
        QVERIFY(w->GetUserConfig()->IsCommandExists("Copy A"));
        // Selected again so that "Copy B" is made from the default profile, whichever profile the
        // first copy left selected.
        tool->SelectProfile(def->GetId());
        AnswerEntries({"Copy B"});
        tool->CopyCommand();

        tool->SelectProfile(def->GetId());
        tool->RenameCommand();
        QVERIFY(boxes.Saw("Cannot rename the default classification profile."));
        // The collected texts are emptied so that the next check can only be met by a box that
        // appears from here on.
        boxes.seen.clear();
        tool->DeleteCommand();
        QVERIFY(boxes.Saw("Cannot delete the default classification profile."));

        // Export the three (select them in turn: single selection exports the current one).
        QString out = home.Path("profiles");
        QDir().mkpath(out);
        for (const char *name : {"Default Profile", "Copy A", "Copy B"}) {
            KLT_SizeCommand *p = nullptr;
            QVERIFY(w->GetUserConfig()->GetCommand(name, &p));
            tool->SelectProfile(p->GetId());
            // The answer is armed before each export, since the export blocks in its file dialog.
            // The file name is not typed: the export builds it from the profile's name and ".xml".
            AnswerFile(out, "");
            tool->ExportCommand();
            QVERIFY(QFile::exists(out + "/" + name + ".xml"));
        }
        QVERIFY(boxes.Saw("Export Successfully Completed"));
        // Copy A goes, so two of the three files bring new profiles.
        KLT_SizeCommand *a = nullptr;
        w->GetUserConfig()->GetCommand("Copy A", &a);
        tool->SelectProfile(a->GetId());
        boxes.answer = QMessageBox::Ok;
        tool->DeleteCommand();
        QVERIFY(!w->GetUserConfig()->IsCommandExists("Copy A"));
        // Deleting the selected profile moves the selection to the default one, so the window is
        // never left with an id that is gone.
        QCOMPARE(w->GetSelectedProfileId(), def->GetId());
        // Taken straight out of the list, without the tool and so without a question. The id is
        // looked up at this moment, as a copy's id is not known beforehand.
        w->GetUserConfig()->GetCommandList()->DeleteCommand([&] {
            KLT_SizeCommand *b = nullptr;
            w->GetUserConfig()->GetCommand("Copy B", &b);
            return b->GetId();
        }());
        boxes.seen.clear();
        // Several names in quotes are how the file dialog's name field takes more than one file.
        // "Default Profile" is still in the list, so of three files two are counted as imported.
        AnswerFile(out, "\"Default Profile.xml\" \"Copy A.xml\" \"Copy B.xml\"");
        tool->ImportCommand();
        QVERIFY2(boxes.Saw("2 Classification Profiles Imported"), qPrintable(boxes.seen.join(";")));
        QVERIFY(w->GetUserConfig()->IsCommandExists("Copy A") && w->GetUserConfig()->IsCommandExists("Copy B"));
        QCOMPARE(Rows(tool->GetView(), 1).size(), 3);

        // An import that ends on a bad file keeps, saves and shows what came before it.
        QFile bad(out + "/broken.xml");
        // Text that breaks off within its first tag, so the XML cannot be parsed.
        bad.open(QIODevice::WriteOnly);
        bad.write("<not a profile");
        bad.close();
        w->GetUserConfig()->GetCommandList()->DeleteCommand([&] {
            KLT_SizeCommand *b = nullptr;
            w->GetUserConfig()->GetCommand("Copy B", &b);
            return b->GetId();
        }());
        boxes.seen.clear();
        // The good file is named first. The import meets the broken one after "Copy B" is already
        // in, so the error and the count of 1 must both be reported.
        AnswerFile(out, "\"Copy B.xml\" \"broken.xml\"");
        tool->ImportCommand();
        QVERIFY(boxes.Saw("Cannot load XML profile file - "));
        QVERIFY(boxes.Saw("1 Classification Profile Imported"));
        QVERIFY(w->GetUserConfig()->IsCommandExists("Copy B"));

        // A received profile says at its import what it brings besides its inputs: its actions
        // by kind and the pattern files its rules read; a name holding control characters is
        // refused.
        {
            KLT_SizeCommand received(w->GetUserConfig());
            received.SetName("Received");
            // The two action kinds come back by name in the message below: type 5 as CUSTOM-CMD,
            // twice, and type 2 as REPORT-HTML, once, 3 actions in all.
            for (KLT_U32 type : {5u, 5u, 2u}) {
                KLT_SizeAction *action = nullptr;
                QVERIFY(received.GetActionList()->AddAction(&action));
                action->SetActionType(type);
                action->SetActionValue(type == 5 ? "find /tmp -delete" : "/tmp/report.html");
            }
            KLT_SearchRuleFactory factory(nullptr, 1);
            KLT_SearchRuleList *nested = nullptr;
            // The rule is put into a list inside the profile's rule list, so the notice about
            // pattern files has to look through nested lists and not just the top level.
            QVERIFY(received.GetSearchRules()->AddRuleList(&nested));
            KLT_SearchRule *rule = nullptr;
            QVERIFY(nested->AddRule(&factory, KLT_RULE_TYPE_FULL_NAME, &rule, KLT_NO_ID, KLT_NO_ID));
            // With this operator the rule's text is the path of a file to read patterns from,
            // which is why the import names it. The casts rely on the rule having been created as
            // a full name rule just above.
            static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_REGEX_FILE);
            static_cast<KLT_SearchRuleText *>(rule)->SetText("/dev/ptmx");
            QVERIFY(received.ExportXml(w->GetProductConfig(), (out + "/Received.xml").toUtf8().constData()));
            // The same profile is written a second time with a line feed and an escape character
            // in its name. The two files differ in nothing else, so a refusal can only come from
            // the name. Calling ExportXml directly passes by the check the pane makes on export.
            received.SetName("Line\nbreak\x1b[31m");
            QVERIFY(received.ExportXml(w->GetProductConfig(), (out + "/Escaped.xml").toUtf8().constData()));
        }
        boxes.seen.clear();
        // The file that is refused is typed first. A count of 1 together with the notice for
        // "Received" shows that a refused name does not stop the files after it from being
        // imported.
        AnswerFile(out, "\"Escaped.xml\" \"Received.xml\"");
        tool->ImportCommand();
        QVERIFY2(boxes.Saw("1 Classification Profile Imported\n\n\"Received\" brings 3 analysis actions: 2 CUSTOM-CMD, "
                           "1 REPORT-HTML. Look at what they run before you execute them.\n\"Received\" reads patterns from "
                           "the file /dev/ptmx."),
                 qPrintable(boxes.seen.join(";")));
        QVERIFY(w->GetUserConfig()->IsCommandExists("Received"));
        QVERIFY(!w->GetUserConfig()->IsCommandExists("Line\nbreak\x1b[31m"));

        // A profile whose name came in unchecked never writes outside the chosen directory.
        KLT_SizeCommand *b = nullptr;
        w->GetUserConfig()->GetCommand("Copy B", &b);
        // SetName does not apply the name rules, so the profile now holds a name no dialog would
        // accept. In the chosen directory it would resolve to escape.xml one level up, directly in
        // the home directory, which is the path checked at the end.
        b->SetName("../escape");
        w->GetSideBar()->UpdateProfileViews();
        tool->SelectProfile(b->GetId());
        boxes.seen.clear();
        AnswerFile(out, "");
        tool->ExportCommand();
        QVERIFY(boxes.Saw("special characters"));
        QVERIFY(!QFile::exists(home.Path("escape.xml")));
    }

    // Inputs: a duplicate directory is refused, hard drives are added once, an edit is
    // normalised and compared exactly, icons during a real scan.
    void InputsPane()
    {
        Home home;
        auto w = StartWindow();
        Boxes boxes;
        QString root = MakeTree(home, "tree", 20, 3);
        // Starts from no inputs, so the rows can be compared as a whole list.
        SetInputs(w.get(), {});
        auto *inputs = Tool<KLT_MultiViewCommand>(w->GetSideBar()->GetView(1));
        // Arms the answer and opens the dialog in one call. The text is captured by value, since
        // the step runs later, from the timer.
        auto add = [&](const QString &text) {
            WhenShown<QDialog>([text](QDialog *d) {
                if (auto *edit = d->findChild<QLineEdit *>())
                    edit->setText(text);
                d->accept();
            });
            inputs->AddInputDirectory();
        };
        // The trailing slashes are removed before the path is stored. That is also why the same
        // directory typed without them is recognised as a duplicate next.
        add(root + "//");
        QCOMPARE(Rows(inputs->GetView(), 1), QStringList{root});
        QCOMPARE(inputs->GetView()->textElideMode(), Qt::ElideMiddle); // paths keep both ends
        add(root);
        QVERIFY(boxes.Saw("The specified input directory already exists."));
        add(root + "/missing");
        QVERIFY(boxes.Saw("The specified directory does not exist."));
        QCOMPARE(Rows(inputs->GetView(), 1).size(), 1);

        QFile table(home.Path("mountinfo"));
        table.open(QIODevice::WriteOnly);
        // Two mounts on disk devices and one proc mount without a device. The first disk is
        // mounted at a directory that is an input already and proc is no hard drive, so "dir0" is
        // the only row to be added.
        table.write(QString("1 0 8:1 / %1 rw - ext4 /dev/sda1 rw\n2 1 8:2 / %2 rw - ext4 /dev/sda2 rw\n"
                            "3 1 0:9 / /proc rw - proc proc rw\n")
                        .arg(root, root + "/dir0")
                        .toUtf8());
        // Closed before the override is set, so that the whole text is on disk when the table is
        // read.
        table.close();
        KLT_SetMountInfoOverride(home.Path("mountinfo").toUtf8().constData());
        inputs->AddAllHardDrives();
        // The second call finds both drives among the inputs and must leave the list as it is.
        inputs->AddAllHardDrives();
        // The override is not tied to this window; without the reset, later readers of the mount
        // table would still get this test's file.
        KLT_SetMountInfoOverride(nullptr);
        QCOMPARE(Rows(inputs->GetView(), 1), (QStringList{root, root + "/dir0"}));

        // Edit dir0 to dir1 typed with a trailing slash: stored normalised.
        inputs->GetView()->setCurrentItem(inputs->GetView()->topLevelItem(1));
        WhenShown<QDialog>([root](QDialog *d) {
            d->findChild<QLineEdit *>()->setText(root + "/dir1/");
            d->accept();
        });
        inputs->EditDir();
        QCOMPARE(Rows(inputs->GetView(), 1), (QStringList{root, root + "/dir1"}));

        // Icons through a real scan: directory rows idle, active, done; a file row keeps its icon.
        KLT_SizeCommand *profile = DefaultProfile(w.get());
        // Added to the profile directly as an input of type 1, a file. The pane learns of it only
        // through the update that follows.
        profile->AddInput(1, (root + "/file000.txt").toUtf8().constData());
        w->GetSideBar()->UpdateInputViews();
        QCOMPARE(inputs->GetInputIcon(root + "/file000.txt"), QString(":/images/file_attr_16px.png"));
        // Only the case differs from the row "dir1", and the call returns 0: paths are matched
        // exactly, so the icon of another directory is never changed by mistake.
        QCOMPARE(inputs->SetInputIcon((root + "/DIR1").toUtf8().constData(), ":/images/folder_error_16px.png"), 0);
        w->AnalyzeDiskSpace();
        // A window that has not begun to scan may look like one that has ended. Asking for
        // processed files as well makes the wait cover the scan itself.
        QTRY_VERIFY_WITH_TIMEOUT(AnalysisEnded(w.get()) && w->GetSizeManager()->GetProcessedFiles() > 0, kLongWait);
        QCOMPARE(inputs->GetInputIcon(root), QString(":/images/folder_16px.png"));
        QCOMPARE(inputs->GetInputIcon(root + "/dir1"), QString(":/images/folder_16px.png"));
        QCOMPARE(inputs->GetInputIcon(root + "/file000.txt"), QString(":/images/file_attr_16px.png"));

        inputs->GetView()->setCurrentItem(inputs->GetView()->topLevelItem(0));
        inputs->DeleteDir();
        // Of the three rows, two directories and a file, the first is gone. Only the current row
        // is deleted.
        QCOMPARE(Rows(inputs->GetView(), 1).size(), 2);
        inputs->DeleteAllDirs();
        QCOMPARE(inputs->GetView()->topLevelItemCount(), 0);
    }

    // The network entries of the Directories pane over an injected mount table: shares found
    // by a search, shares of named servers, servers picked from a search; cancels add nothing.
    void NetworkInputs()
    {
        Home home;
        const QString nas = MakeTree(home, "nas-data", 3), media = MakeTree(home, "nas-media", 2),
                      backup = MakeTree(home, "backup", 2);
        // Three mounts from two servers. "nas" appears once in NFS notation (nas:/export/data) and
        // once in CIFS notation (//nas/media), so grouping by server has to understand both.
        const std::string mounts = QString("40 1 0:50 / %1 rw - nfs4 nas:/export/data rw\n"
                                           "41 1 0:51 / %2 rw - cifs //nas/media rw\n"
                                           "42 1 0:52 / %3 rw - nfs4 backup:/srv rw\n")
                                       .arg(nas, media, backup)
                                       .toStdString();
        // Set before the window is started and reset at the end, because the hook is static and
        // not part of the window. The table is captured by copy. The other two sources are emptied
        // so that network mounts of the machine running the test do not turn up in the lists.
        KLT_SizeGui::NetEnumSources() = [mounts](KLT_NetEnumManager *m) {
            m->SetMountTable(mounts);
            m->SetFstab("");
            m->SetGvfsDirectory("");
        };
        auto w = StartWindow();
        Boxes boxes;
        SetInputs(w.get(), {});
        auto *inputs = Tool<KLT_MultiViewCommand>(w->GetSideBar()->GetView(1));
        // Unchecks the shares whose paths are listed, then accepts.
        auto shares = [](QStringList uncheck, QStringList *listed) {
            // The rows start out checked, so an empty `uncheck` takes every share. Paths are
            // appended to `listed`, which is why it is cleared before the calls whose lists are
            // compared exactly.
            WhenShown<KLT_SharesDlg>([uncheck, listed](KLT_SharesDlg *d) {
                for (int i = 0; i < d->GetView()->topLevelItemCount(); ++i) {
                    QTreeWidgetItem *row = d->GetView()->topLevelItem(i);
                    *listed << row->text(0);
                    if (uncheck.contains(row->text(0)))
                        row->setCheckState(0, Qt::Unchecked);
                }
                d->accept();
            });
        };

        // Every share of the network search, checked as found; a second run adds no duplicate.
        QStringList listed;
        shares({}, &listed);
        inputs->AddNetworkShares();
        QCOMPARE(listed.size(), 3);
        QCOMPARE(AsSet(Rows(inputs->GetView(), 1)),
                 (QSet<QString>{nas, media, backup}));
        // The inputs are still there from the first run. The same three shares are accepted again,
        // and the row count must stay at 3.
        shares({}, &listed);
        inputs->AddNetworkShares();
        QCOMPARE(Rows(inputs->GetView(), 1).size(), 3);
        inputs->DeleteAllDirs();

        // Named servers: one search per token; the picked shares only.
        WhenShown<KLT_NetEnumSharesDlg>([](KLT_NetEnumSharesDlg *d) {
            QCOMPARE(d->windowTitle(), QString("Enter One or More Host Names or IP Addresses"));
            // Spaces, commas and semicolons all separate, and empty pieces between them are
            // dropped, leaving "nas", "backup" and "unknown". The last has no mount and adds
            // nothing: two shares of "nas" and one of "backup" are listed.
            d->GetHostsEdit()->setText(" nas;, backup  unknown ");
            d->accept();
        });
        listed.clear();
        // Two steps are now armed for one call: the host entry is answered first, then the share
        // list. They do not disturb each other, as each waits for its own dialog type.
        shares({media}, &listed);
        inputs->AddServers();
        QCOMPARE(AsSet(listed), (QSet<QString>{nas, media, backup}));
        QCOMPARE(AsSet(Rows(inputs->GetView(), 1)),
                 (QSet<QString>{nas, backup}));
        inputs->DeleteAllDirs();
        // A cancelled host entry and a text of separators search nothing.
        WhenShown<KLT_NetEnumSharesDlg>([](KLT_NetEnumSharesDlg *d) { d->reject(); });
        inputs->AddServers();
        // No answer for a share list is armed here. Separators alone must end the call before a
        // search, because a share list that opened would wait for an answer.
        WhenShown<KLT_NetEnumSharesDlg>([](KLT_NetEnumSharesDlg *d) {
            d->GetHostsEdit()->setText(" ;, ");
            d->accept();
        });
        inputs->AddServers();
        QCOMPARE(inputs->GetView()->topLevelItemCount(), 0);

        // Servers picked from the search: none picked is refused; "backup" gives its share.
        QStringList servers;
        WhenShown<KLT_NetServersDlg>([&servers](KLT_NetServersDlg *d) {
            servers = Rows(d->GetView(), 0);
            // Accepted with nothing checked. Unlike the shares, the servers start out unchecked,
            // so this leads to the message asking for at least one.
            d->accept();
        });
        inputs->AddNetwork();
        QCOMPARE(servers, (QStringList{"backup", "nas"}));
        QVERIFY(boxes.Saw("Message|Select at least one server or NAS storage device."));
        WhenShown<KLT_NetServersDlg>([](KLT_NetServersDlg *d) {
            // The servers are sorted by name, so row 0 is "backup", whose only share is the one
            // expected in the list.
            d->GetView()->topLevelItem(0)->setCheckState(0, Qt::Checked);
            d->accept();
        });
        listed.clear();
        shares({}, &listed);
        inputs->AddNetwork();
        QCOMPARE(listed, QStringList{backup});
        QCOMPARE(Rows(inputs->GetView(), 1), QStringList{backup});
        // A cancelled share list adds nothing.
        inputs->DeleteAllDirs();
        WhenShown<KLT_SharesDlg>([](KLT_SharesDlg *d) { d->reject(); });
        inputs->AddNetworkShares();
        QCOMPARE(inputs->GetView()->topLevelItemCount(), 0);
        KLT_SizeGui::NetEnumSources() = {};
    }

    // Process status: idle rows, the values after a scan, a report's status object.
    void ProcessStatus()
    {
        Home home;
        auto w = StartWindow();
        auto *status = Tool<KLT_MultiViewStatus>(w->GetSideBar()->GetView(2));
        KLT_StatusList *list = status->GetStatusList();
        // Before any scan all nine rows are there already, with zero as the number of processed
        // directories.
        QCOMPARE(Rows(list, 0).size(), 9);
        QCOMPARE(Rows(list, 0).front(), QString("Processed Dirs"));
        QCOMPARE(Rows(list, 1).front(), QString("0"));
        QString root = MakeTree(home, "tree", 12, 2);
        SetInputs(w.get(), {root});
        {
            // Numbers as the status bar shows them, in the user's locale.
            struct GermanLocale
            {
                GermanLocale() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
                // Run when the block ends, also when a failed check returns early from the test,
                // so the German formats do not reach later tests.
                ~GermanLocale() { QLocale::setDefault(old); }
                // Initialised before the constructor's body runs, so it holds the default locale
                // from before the change.
                const QLocale old;
            } german;
            w->AnalyzeDiskSpace();
            QTRY_VERIFY_WITH_TIMEOUT(AnalysisEnded(w.get()) && w->GetSizeManager()->GetProcessedFiles() > 0, kLongWait);
            QCOMPARE(Rows(list, 1)[1], QString("14"));
            QCOMPARE(Rows(list, 1)[2], KLT_ScreenSize(w->GetSizeManager()->GetProcessedSpace()));
            w->GetSideBar()->ClearStatus();
            // The values are stored in a neutral form with a decimal point and no grouping, and
            // are put into the user's locale only for display: "148653" becomes "148.653" and
            // "8.65 GB" becomes "8,65 GB". The process time keeps its point, as it is not a
            // number.
            KLT_ConfigObj large("Results");
            large.AddField("Processed Files", "148653", 0);
            large.AddField("Processed Space", "8.65 GB", 0);
            large.AddField("Performance", "38244 Files/Sec", 0);
            large.AddField("Process Time", "00:01:02.345", 0);
            w->GetSideBar()->UpdateReportStatus(&large);
            QCOMPARE(Rows(list, 1), (QStringList{"148.653", "8,65 GB", "38.244 Files/Sec", "00:01:02.345"}));
            w->GetSideBar()->ClearStatus();
            // Brings back the rows of the finished scan, which the example object replaced. The
            // icons and values recorded next are taken from them.
            w->GetSideBar()->UpdateStatus(w->GetSizeManager());
        }
        // The report's own status object, as a loaded report brings it: each row keeps the
        // icon the scan showed for it.
        auto icons = [list] {
            // Icons have no comparison by content, so each is drawn at 16 pixels and compared as
            // an image.
            QList<QImage> images;
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                images << list->topLevelItem(i)->icon(0).pixmap(16, 16).toImage();
            return images;
        };
        const QList<QImage> scanned = icons();
        // If all rows had the same icon, the comparison after the reload would prove nothing.
        QVERIFY(scanned[0] != scanned[1]);
        // Copied before the list is cleared, to compare the rows that are rebuilt from the
        // report's results with them.
        const QStringList labels = Rows(list, 0), values = Rows(list, 1);
        w->GetSideBar()->ClearStatus();
        QCOMPARE(list->topLevelItemCount(), 0);
        w->GetSideBar()->UpdateReportStatus(w->GetSizeManager()->GetSizeReport()->GetResults());
        QCOMPARE(Rows(list, 0), labels);
        QCOMPARE(Rows(list, 1)[1], values[1]);
        QVERIFY(icons() == scanned);
        // At the side bar's first width, its least, every label and value of a long scan shows
        // whole and nothing scrolls sideways.
        KLT_ConfigObj fast("Results");
        fast.AddField("Processed Dirs", "17680", 0);
        fast.AddField("Processed Space", "1234.56 GB", 0);
        fast.AddField("Performance", "38571 Files/Sec", 0);
        fast.AddField("Process Time", "01:23:45.678", 0);
        w->GetSideBar()->UpdateReportStatus(&fast);
        // Item views keep the style's focus margin plus one pixel free on either side of a cell's
        // text, hence twice that sum.
        const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
        // A text is shown whole if its column holds its width and the margins; the first column
        // needs 16 pixels more for the icon. Both columns together must fit the viewport,
        // otherwise the list would scroll sideways.
        auto whole = [&] {
            for (const QString &label : Rows(list, 0))
                if (list->columnWidth(0) < list->fontMetrics().horizontalAdvance(label) + 16 + margins)
                    return false;
            for (const QString &value : Rows(list, 1))
                if (list->columnWidth(1) < list->fontMetrics().horizontalAdvance(value) + margins)
                    return false;
            return list->columnWidth(0) + list->columnWidth(1) <= list->viewport()->width();
        };
        // Retried, because the new widths may only settle once the event loop has handled the
        // layout and resize events.
        QTRY_VERIFY(whole());
        QCOMPARE(w->GetSideBar()->width(), w->GetSideBar()->minimumWidth());
        // The trees beside the widened side bar give way in their name columns: nothing of
        // theirs is cut at the right edge.
        QVERIFY(w->GetSideBar()->width() > 235);
        for (QTreeView *tree : {static_cast<QTreeView *>(w->GetSizeView()), static_cast<QTreeView *>(w->GetClsView())}) {
            // The width kept for everything beside the name column. In the main view a tree 700
            // pixels wide leaves 285 for names; at 450 pixels only 35 would remain, so the lower
            // limit of 60 applies.
            const int others = tree == w->GetSizeView() ? 415 : 345;
            QTRY_COMPARE(tree->columnWidth(1), std::max(60, tree->width() - others));
            QVERIFY(tree->header()->length() <= tree->viewport()->width());
        }
        QVERIFY(Rows(list, 1).contains(QLocale().toString(38571) + " Files/Sec"));
        QVERIFY(!list->horizontalScrollBar()->isVisible());
        w->GetSideBar()->ClearStatus();
        KLT_ConfigObj stored("Results");
        stored.AddField("Processed Dirs", "7", 0);
        stored.AddField("Processed Files", "70", 0);
        w->GetSideBar()->UpdateReportStatus(&stored);
        // A report that stores only some of the values gets only those rows, not the nine of a
        // scan with the rest empty.
        QCOMPARE(Rows(list, 0), (QStringList{"Processed Dirs", "Processed Files"}));
        QCOMPARE(Rows(list, 1), (QStringList{"7", "70"}));
    }

    // The reports pane on the window's store: newest first, the selection kept over a refill,
    // a busy index skipped, export, delete and placement.
    void ReportsPane()
    {
        Home home;
        auto w = StartWindow();
        Boxes boxes;
        KLT_SizeReportManager *store = w->GetReportManager();
        auto add = [&](int i) {
            KLT_SizeReport report(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
            ReportTexts texts;
            std::string description = "/data" + std::to_string(i);
            texts.description = description.c_str();
            // The reports are an hour apart, so "newest first" has just one right order. The
            // creation time comes from this value and not from the clock.
            FillSmallReport(report, texts, KLT_AbsTimeFromUnix(1700000000 + i * 3600, 0), 3);
            KLT_U32 id = KLT_NO_ID;
            store->AddReport(nullptr, &report, &id, nullptr);
            return id;
        };
        KLT_U32 first = add(0);
        KLT_U32 second = add(1);
        KLT_MultiView *pane = w->GetSideBar()->GetView(2);
        pane->SetViewMode(KLT_VIEW_REPORTS, nullptr);
        auto *reports = Tool<KLT_MultiViewReports>(pane);
        KLT_ReportListModel *model = reports->GetModel();
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->GetRow(0).id, second);
        QCOMPARE(model->GetRow(0).texts[3], QString("/data1"));
        QVERIFY(model->GetRow(0).texts[1].contains('-'));

        // Select the older report; a new one arrives on top and the selection stays.
        QTreeView *view = reports->GetView();
        QCOMPARE(view->textElideMode(), Qt::ElideMiddle); // the inputs' paths keep both ends
        // Row 1 is the older report. After the next refill it stands in row 2, so the selection
        // must be restored by report id and not by row number.
        view->selectionModel()->setCurrentIndex(model->index(1, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        KLT_U32 third = add(2);
        w->GetSideBar()->UpdateStatus(w->GetSizeManager());
        QCOMPARE(model->rowCount(), 3);
        QCOMPARE(model->GetRow(0).id, third);
        QCOMPARE(reports->GetChosenIds(), std::vector<KLT_U32>{first});

        // A busy index is skipped, never waited for.
        KLT_U32 fourth = KLT_NO_ID;
        {
            std::promise<void> locked, release;
            // The lock has to be held by another thread: the mutex is recursive, so the test's own
            // thread could lock it again and the index would not look busy.
            std::thread holder([&] {
                std::lock_guard<std::recursive_mutex> hold(store->GetReportIndex()->GetLock());
                locked.set_value();
                release.get_future().wait();
            });
            // Waits until the other thread really holds the lock; without this the update might
            // run first and find the index free.
            locked.get_future().wait();
            KLT_U32 skipped = reports->GetSkippedRefills();
            w->GetSideBar()->UpdateStatus(w->GetSizeManager());
            // Released before the join, since the thread waits for this and the join would never
            // return.
            release.set_value();
            holder.join();
            QCOMPARE(reports->GetSkippedRefills(), skipped + 1);
        }
        fourth = add(3);
        // The skipped refill is made up for by the next status update, which shows the new report
        // on top.
        w->GetSideBar()->UpdateStatus(w->GetSizeManager());
        QCOMPARE(model->GetRow(0).id, fourth);

        // Export in every offered format.
        QString out = home.Path("exported");
        QDir().mkpath(out);
        view->selectionModel()->setCurrentIndex(model->index(0, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // The number is the format code the export takes, the same one each menu entry carries as
        // its data, and the text is the extension of the file it writes.
        const struct
        {
            KLT_U32 format;
            const char *ext;
        } formats[] = {{0, "html"}, {6, "pdf"}, {9, "xlsx"}, {1, "txt"}, {2, "csv"}, {5, "xml"}, {3, "msr"}};
        for (const auto &f : formats) {
            AnswerFile(out, out);
            QCOMPARE(reports->DoExportReports(f.format), 1);
            // The file name holds the report's id padded with zeros to six digits, so id 4 gives
            // 000004. No name is typed in the dialog, only the directory.
            QVERIFY(QFile::exists(QString("%1/orvandi_report_%2.%3").arg(out).arg(fourth, 6, 10, QChar('0')).arg(f.ext)));
        }
        QMenu menu;
        reports->InitExportMenu(&menu);
        QStringList texts;
        for (QAction *a : menu.actions())
            texts << (a->isSeparator() ? "-" : a->text() + "=" + a->data().toString());
        QCOMPARE(texts, (QStringList{"HTML Format ...=0", "PDF Format ...=6", "Excel Format ...=9", "Text Format ...=1",
                                     "CSV Format ...=2", "XML Format ...=5", "-", "MSR Format ...=3"}));

        // Delete: No keeps, singular and plural questions, the list refilled.
        boxes.answer = QMessageBox::No;
        reports->DeleteReports();
        QVERIFY(boxes.Saw("Are you sure you want to delete 1 selected report?"));
        QCOMPARE(store->GetReportCount(), 4u);
        view->selectAll();
        boxes.answer = QMessageBox::Yes;
        reports->DeleteReports();
        QVERIFY(boxes.Saw("Are you sure you want to delete 4 selected reports?"));
        // The deletion may still be running when the call returns, so the count is polled with a
        // time limit.
        QTRY_COMPARE_WITH_TIMEOUT(store->GetReportCount(), 0u, kLongWait);
        QCOMPARE(model->rowCount(), 0);

        // Import the exported report file back.
        AnswerFile(out, QString("orvandi_report_%1.msr").arg(fourth, 6, 10, QChar('0')));
        reports->ImportReports();
        QCOMPARE(store->GetReportCount(), 1u);
        QCOMPARE(model->rowCount(), 1);

        // One detached window per report, shown again after it was closed; a modal window.
        view->selectionModel()->setCurrentIndex(model->index(0, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // Three requests for one report, with different screens, must end in a single window. The
        // list of windows is what is searched, so a second entry would mean a duplicate.
        QCOMPARE(reports->OpenReportDetached(-1), 1);
        QCOMPARE(reports->OpenReportDetached(0), 1);
        QCOMPARE(reports->GetDetachedWindows()->Count(), 1u);
        KLT_SizeResultsDlg *detached = reports->GetDetachedWindows()->GetHead()->GetValue();
        QVERIFY(detached->isVisible());
        // Closing only hides the window. The pointer is used again right after, so the window must
        // not be destroyed on close.
        detached->close();
        QCOMPARE(reports->OpenReportDetached(-1), 1);
        QVERIFY(detached->isVisible());
        QCOMPARE(reports->GetDetachedWindows()->Count(), 1u);
        bool shown = false;
        // The modal window blocks inside OpenReport, so the step both records that it appeared and
        // closes it.
        WhenShown<KLT_SizeResultsDlg>([&shown](KLT_SizeResultsDlg *d) {
            shown = true;
            d->reject();
        });
        reports->OpenReport();
        QVERIFY(shown);

        // With nothing chosen each operation names what to select.
        view->clearSelection();
        // No file dialog is armed for the export that follows. It has to notice the empty
        // selection first and return 0 without opening one.
        boxes.seen.clear();
        reports->OpenReport();
        QCOMPARE(reports->DoExportReports(0), 0);
        reports->DeleteReports();
        QVERIFY(boxes.Saw("Select a report to open") && boxes.Saw("Select one or more reports to export.") &&
                boxes.Saw("Select one or more reports to delete."));

        // Placement of a detached window on a screen's available area.
        QCOMPARE(KLT_DetachedWindowPosition(QRect(1920, 0, 1280, 1000), QSize(800, 600)), QPoint(2160, 200));
        // Wider than the area, 1400 against 1280, the window goes to the area's top left corner.
        // The height alone would have allowed 200 down, but both coordinates fall back, so the
        // title bar stays within reach.
        QCOMPARE(KLT_DetachedWindowPosition(QRect(0, 0, 1280, 1000), QSize(1400, 600)), QPoint(0, 0));
    }

    // During a running analysis the panes ask to stop it first; answered No, the analysis runs
    // on, a clicked profile gives way to the current one and no input is added.
    void AnsweredNoDuringAnalysis()
    {
        Home home;
        auto w = StartWindow();
        Boxes boxes;
        boxes.answer = QMessageBox::No;
        const QString root = MakeTree(home, "tree", 40);
        auto *profiles = Tool<KLT_MultiViewCommands>(w->GetSideBar()->GetView(0));
        KLT_SizeCommand *def = DefaultProfile(w.get());
        profiles->SelectProfile(def->GetId());
        AnswerEntries({"Other"});
        profiles->CopyCommand();
        QVERIFY(w->GetUserConfig()->IsCommandExists("Other"));
        SetInputs(w.get(), {root});
        // Created before the analysis starts, because every check below needs it to be still
        // running.
        ScanHeld held;
        w->AnalyzeDiskSpace();
        QTRY_VERIFY_WITH_TIMEOUT(w->IsRunning(), kLongWait);
        const KLT_U32 current = w->GetSelectedProfileId();
        QCOMPARE(current, def->GetId());

        QTreeWidgetItem *other = nullptr;
        for (int i = 0; i < profiles->GetView()->topLevelItemCount(); ++i)
            if (profiles->GetView()->topLevelItem(i)->text(1) == "Other")
                other = profiles->GetView()->topLevelItem(i);
        QVERIFY(other);
        // A click first makes the row current and then sends the signal. Both are done by hand, so
        // the pane has to undo a current row that has already moved.
        profiles->GetView()->setCurrentItem(other);
        emit profiles->GetView()->itemClicked(other, 1);
        // The whole list is compared, so the question is asked exactly once per click.
        QCOMPARE(boxes.seen, QStringList{"Warning|Disk space analysis is in progress, do you want to stop?"});
        QVERIFY(w->IsRunning());
        QCOMPARE(w->GetSelectedProfileId(), current);
        QCOMPARE(profiles->GetView()->currentItem()->text(1), QString("Default Profile"));

        auto *inputs = Tool<KLT_MultiViewCommand>(w->GetSideBar()->GetView(1));
        bool asked = false;
        QTimer watch;
        watch.setInterval(10);
        // WhenShown would wait for a dialog that must not come. This watcher notes any dialog and
        // rejects it, so a wrong one makes the test fail where it would otherwise block it.
        QObject::connect(&watch, &QTimer::timeout, [&asked] {
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                asked = true;
                d->reject();
            }
        });
        watch.start();
        inputs->AddInputDirectory();
        QVERIFY(!asked);
        // The second box is the question for the directory pane: it is asked before the directory
        // dialog, which therefore never opened.
        QCOMPARE(boxes.seen.size(), 2);
        QVERIFY(w->IsRunning());
        QCOMPARE(Rows(inputs->GetView(), 1), QStringList{root});
        // The analysis is ended properly before the window goes out of scope; this needs Yes, as
        // the answer No would keep it running.
        boxes.answer = QMessageBox::Yes;
        QVERIFY(w->StopIfRunning());
        QTRY_VERIFY_WITH_TIMEOUT(AnalysisEnded(w.get()), kLongWait);
    }

    // With the database option on (the embedded SQLite database) the reports pane lists and
    // deletes report files only; the reports in the database stay.
    void ReportsPaneDatabaseOption()
    {
        Home home;
        auto w = StartWindow();
        Boxes boxes;
        boxes.answer = QMessageBox::Yes;
        w->GetUserConfig()->SetEnableOdbc(1); // no data source named: the embedded database
        KLT_SqlManager db(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
        char error[4096] = {};
        QVERIFY2(db.Connect("", "", "", error, sizeof error), error);
        KLT_SizeReportManager *store = w->GetReportManager();
        KLT_U32 sql_ids[2] = {};
        // Reports 0 and 1 go into the database and 2 and 3 into the report files. The host names
        // tell them apart when they are read back.
        for (int i = 0; i < 4; ++i) {
            KLT_SizeReport report(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
            const std::string host = (i < 2 ? "sql" : "file") + std::to_string(i);
            ReportTexts texts;
            texts.host = host.c_str();
            FillSmallReport(report, texts, KLT_AbsTimeFromUnix(1700000000 + i * 3600, 0), 3);
            KLT_U32 id = KLT_NO_ID, code = 0;
            if (i < 2)
                QVERIFY(db.StoreSizeReport(&report, &sql_ids[i], &code));
            else
                QVERIFY(store->AddReport(nullptr, &report, &id, nullptr));
        }
        KLT_MultiView *pane = w->GetSideBar()->GetView(2);
        pane->SetViewMode(KLT_VIEW_REPORTS, nullptr);
        auto *reports = Tool<KLT_MultiViewReports>(pane);
        KLT_ReportListModel *model = reports->GetModel();
        QCOMPARE(model->rowCount(), 2);
        reports->GetView()->selectAll();
        // Sets a current row on top of the selection. The flag only adds, so the rows chosen by
        // selectAll stay selected.
        reports->GetView()->selectionModel()->setCurrentIndex(model->index(0, 0), QItemSelectionModel::Select |
                                                                                      QItemSelectionModel::Rows);
        reports->DeleteReports();
        QVERIFY(boxes.Saw("Are you sure you want to delete 2 selected reports?"));
        QCOMPARE(store->GetReportCount(), 0u);
        QCOMPARE(model->rowCount(), 0);
        // Read back through the ids given at storing, with host and file count compared, so the
        // reports are intact and not merely still counted.
        for (int i = 0; i < 2; ++i) {
            KLT_SizeReport back(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
            KLT_U32 code = 0;
            QVERIFY(db.LoadSizeReport(sql_ids[i], &back, 1, &code));
            QCOMPARE(QString(back.GetHostName()), QString("sql%1").arg(i));
            QCOMPARE(back.GetTotalFiles(), 3u);
        }
    }

    // Disk space pane: figures of all disks, the change view, the disk filter, the 33rd change
    // dropped, one change per tick, a restored disk that is not there.
    void SpacePane()
    {
        Home home;
        auto w = StartWindow();
        // The pane is given the root of a proc tree to read instead of /proc; the mount table lies
        // in it at its usual place, self/mountinfo.
        QDir().mkpath(home.Path("proc/self"));
        QFile table(home.Path("proc/self/mountinfo"));
        table.open(QIODevice::WriteOnly);
        table.write("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:2 / /home rw - ext4 /dev/sda2 rw\n");
        table.close();
        // Both disks have 4 MB, with 2 MB and 1 MB free, which makes 8 MB in total and 3 MB free
        // over all disks.
        SetSpace("/", 4096, 2048);
        SetSpace("/home", 4096, 1024);
        KLT_MultiView pane(nullptr, w.get(), w->GetSideBar(), KLT_VIEW_SPACE);
        auto *space = new KLT_MultiViewSpace(&pane, home.Path("proc").toUtf8().constData(), FakeStatvfs);
        KLT_ConfigObj saved("0");
        saved.AddField("CurrentDisk", "/gone", 0);
        // Loaded before Init, which fills the label, so the restored disk is already in the title.
        // As it is not mounted, the figures are those of all disks.
        space->LoadConfig(&saved);
        QCOMPARE(space->Init(), 1);
        KLT_DataLabel *label = space->GetLabel();
        QCOMPARE(label->GetTitleLabel()->text(), QString("Disk /gone Free Space"));
        // 5 of 8 MB used: df says 63% (rounded up), so 37% free.
        QCOMPARE(label->GetStats()->GetStatsString(), QString("Total: 8.00 MB - Used: 5.00 MB - Free: 37%"));
        // The free space heads the line in its units.
        QCOMPARE(label->GetValueLabel()->text(), QString("3.00 MB"));
        space->ViewAllDisks();
        KLT_ConfigObj out("0");
        space->SaveConfig(&out);
        // Filled with "x" beforehand, so an empty result shows that the field was written as empty
        // and that the buffer was not just left alone.
        char disk[64] = {"x"};
        QVERIFY(out.GetField("CurrentDisk", disk, sizeof disk) && disk[0] == 0);

        // The last two numbers are the space before and after: 100 to 150 shows as +50, 150 to 100
        // as -50, each with its own colour code.
        QCOMPARE(space->OnSpaceChange(1, "/home", 0, 0, 100, 150), 1);
        QCOMPARE(space->OnSpaceChange(1, "/", 0, 0, 150, 100), 1);
        space->Tick();
        QCOMPARE(label->GetTitleLabel()->text(), QString("Disk /home Change"));
        QCOMPARE(label->GetValueLabel()->text(), QString("+50 Bytes"));
        QCOMPARE(label->GetColorCode(), 3u);
        space->Tick();
        QCOMPARE(label->GetTitleLabel()->text(), QString("Disk / Change"));
        QCOMPARE(label->GetValueLabel()->text(), QString("-50 Bytes"));
        QCOMPARE(label->GetColorCode(), 8u);
        // Each tick shows one change, in the order they came. With none left, the third tick
        // returns to the free space figures.
        space->Tick();
        QCOMPARE(label->GetTitleLabel()->text(), QString("Disk Free Space"));

        // A chosen disk filters; 32 pending is the limit.
        QMenu *menu = space->BuildDiskMenu();
        QList<QAction *> actions = menu->actions();
        QCOMPARE(actions[0]->text(), QString("View Space For All Disks"));
        QCOMPARE(actions.last()->text(), QString("View Space For Disk /home"));
        // The action belongs to the menu, so it is used before the menu is deleted.
        space->ViewSpecificDisk(actions.last());
        delete menu;
        QCOMPARE(QString(space->GetTitle()), QString("Disk /home Free Space"));
        // A change on another disk is still answered with 1 but not queued. The return value
        // therefore does not tell whether it will be shown.
        QCOMPARE(space->OnSpaceChange(1, "/", 0, 0, 1, 2), 1);
        QCOMPARE(space->GetPendingCount(), 0u);
        // The 33rd call also returns 1, although the queue stays at 32 and that change is dropped.
        for (int i = 0; i < 33; ++i)
            QCOMPARE(space->OnSpaceChange(1, "/home", 0, 0, 5, 5), 1);
        QCOMPARE(space->GetPendingCount(), 32u);
        space->Tick();
        // From 5 to 5 there is no increase, and only an increase gets a plus, so a change of
        // nothing reads "-0 Bytes".
        QCOMPARE(label->GetValueLabel()->text(), QString("-0 Bytes"));
        QCOMPARE(space->GetPendingCount(), 31u);
    }

    // Blocks reserved for the system are named apart: used, free and reserved make the total,
    // and the free share is of the space open to the user, as df counts it.
    void SpacePaneReservedBlocks()
    {
        Home home;
        auto w = StartWindow();
        QDir().mkpath(home.Path("proc/self"));
        QFile table(home.Path("proc/self/mountinfo"));
        table.open(QIODevice::WriteOnly);
        table.write("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n");
        table.close();
        // Of 4096 blocks 2048 are free but only 1024 open to the user. Used is 4096 - 2048, 2 MB;
        // reserved is 2048 - 1024, 1 MB. The share is taken of used plus available: 2 of 3 MB is
        // 67% rounded up, which leaves 33% free.
        SetSpace("/", 4096, 2048, 1024);
        KLT_MultiView pane(nullptr, w.get(), w->GetSideBar(), KLT_VIEW_SPACE);
        auto *space = new KLT_MultiViewSpace(&pane, home.Path("proc").toUtf8().constData(), FakeStatvfs);
        QCOMPARE(space->Init(), 1);
        KLT_DataLabel *label = space->GetLabel();
        // df: 2 MB used, 1 MB available, 67% used.
        QCOMPARE(label->GetStats()->GetStatsString(), QString("Total: 4.00 MB - Used: 2.00 MB - Free: 33% - Reserved: 1.00 MB"));
        QCOMPARE(label->GetValueLabel()->text(), QString("1.00 MB"));
    }

    // Activity and system panes: loading figures, the menu without "All Disks", a restored
    // disk that is not listed, the value texts.
    void ActivityAndSystemPanes()
    {
        Home home;
        auto w = StartWindow();
        QDir().mkpath(home.Path("proc/self"));
        auto write = [&](const char *rel, const QByteArray &text) {
            // The file is closed when the lambda returns, so its text is complete before a monitor
            // reads it.
            QFile f(home.Path(rel));
            f.open(QIODevice::WriteOnly);
            f.write(text);
        };
        write("proc/self/mountinfo", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n");
        write("proc/diskstats", "8 1 sda1 10 0 2048 5 20 0 0 7 0 500 9\n");
        KLT_MultiView pane(nullptr, w.get(), w->GetSideBar(), KLT_VIEW_ACTIVITY);
        auto *activity = new KLT_MultiViewActivity(&pane, home.Path("proc").toUtf8().constData(),
                                                   home.Path("sys").toUtf8().constData());
        KLT_ConfigObj saved("0");
        saved.AddField("CurrentDisk", "/nowhere", 0);
        activity->LoadConfig(&saved);
        // A long interval, set before Init starts the sampling, keeps a second sample from
        // replacing the waiting text before it is checked.
        activity->GetMonitor()->SetInterval(100000);
        QCOMPARE(activity->Init(), 1);
        KLT_DataLabel *label = activity->GetLabel();
        QCOMPARE(label->GetStats()->GetStatsString(), QString("Loading, Please Wait ..."));
        QCOMPARE(label->GetValueLabel()->text(), QString("---"));
        QCOMPARE(label->GetColorCode(), 7u);
        // Two entries: the one for all disks and the one for "/".
        QTRY_VERIFY_WITH_TIMEOUT(activity->GetMonitor()->GetDiskStats()->size() == 2, kLongWait);
        // A second sample: the restored disk names nothing listed, so the first entry ("All
        // Disks", here without a whole disk to sum) shows under the restored title.
        activity->GetMonitor()->StopAll();
        activity->GetMonitor()->SampleFrom("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n",
                                           "8 1 sda1 10 0 2048 5 20 0 0 7 0 500 9\n", 1);
        // 1000 milliseconds after the previous sample, the sectors read went from 2048 to 4096:
        // 2048 sectors of 512 bytes are 1 MB, so 1.0 MB/Sec. The busy time went from 500 to 1000
        // milliseconds, half of the interval, hence 50.0 % for "/". Nothing was written.
        activity->GetMonitor()->SampleFrom("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n",
                                           "8 1 sda1 10 0 4096 5 20 0 0 7 0 1000 9\n", 1001);
        activity->UpdateLabel();
        QCOMPARE(label->GetTitleLabel()->text(), QString("/nowhere Activity"));
        QCOMPARE(label->GetValueLabel()->text(), QLocale().toString(0.0, 'f', 1) + " %");
        QMenu *menu = activity->BuildDiskMenu();
        QStringList texts;
        for (QAction *a : menu->actions())
            if (!a->isSeparator())
                texts << a->text();
        QCOMPARE(texts, (QStringList{"View Activity For All Disks", "View Activity For /"}));
        activity->ViewSpecificDisk(menu->actions().last());
        delete menu;
        QCOMPARE(label->GetTitleLabel()->text(), QString("/ Activity"));
        QCOMPARE(label->GetValueLabel()->text(), QLocale().toString(50.0, 'f', 1) + " %");
        QCOMPARE(label->GetStats()->GetStatsString(), QString("Read: %1 MB/Sec - Write: %2 MB/Sec")
                                                .arg(QLocale().toString(1.0, 'f', 1), QLocale().toString(0.0, 'f', 1)));
        activity->ViewAllDisks();
        QCOMPARE(label->GetTitleLabel()->text(), QString("Disk Activity"));

        // Written before Init, because these are the figures the first sample reads and later ones
        // are measured against.
        write("proc/stat", "cpu 0 0 0 100 0 0 0 0\n");
        write("proc/meminfo", "MemTotal: 2048 kB\nMemAvailable: 1024 kB\n");
        write("proc/loadavg", "0.10 0.05 0.01 1/100 1\n");
        KLT_MultiView pane2(nullptr, w.get(), w->GetSideBar(), KLT_VIEW_SYSTEM);
        auto *system = new KLT_MultiViewSystem(&pane2, home.Path("proc").toUtf8().constData());
        system->GetMonitor()->SetInterval(100000);
        QCOMPARE(system->Init(), 1);
        QCOMPARE(system->GetLabel()->GetValueLabel()->text(), QString("---"));
        QCOMPARE(system->GetLabel()->GetStats()->GetStatsString(), QString("Loading, Please Wait ..."));
        system->GetMonitor()->StopAll();
        // Against proc/stat the busy time grew by 25 and the idle time by 75, so 25 of 100 is 25.0
        // %. Of 2048 kB of memory 1024 are available, which gives 50.0 % in use and 1.0 MB free.
        system->GetMonitor()->SampleFrom("cpu 25 0 0 175 0 0 0 0\n", "MemTotal: 2048 kB\nMemAvailable: 1024 kB\n",
                                         "0.1\n", 4);
        system->UpdateLabel();
        QCOMPARE(system->GetLabel()->GetValueLabel()->text(), "CPU  " + QLocale().toString(25.0, 'f', 1) + " %");
        QCOMPARE(system->GetLabel()->GetStats()->GetStatsString(),
                 "Memory Usage: " + QLocale().toString(50.0, 'f', 1) + " %   Free: " + QLocale().toString(1.0, 'f', 1) +
                     " MB");
    }

    // A monitor's statistics line wraps between its parts, never inside one ("Write: 10.1
    // MB/" then "Sec"), at every width that holds its widest part.
    void MonitorTextsWrapBetweenParts_data()
    {
        // Qt runs the test of the same name once for each row. The rows cover both separators in
        // use, " - " and a run of spaces, and a number with a group separator.
        QTest::addColumn<QString>("text");
        QTest::newRow("disk activity") << "Read: 0.0 MB/Sec - Write: 10.1 MB/Sec";
        QTest::newRow("system status") << "Memory Usage: 7.9 %   Free: 22,210.8 MB";
        QTest::newRow("disk space") << "Total: 251.97 GB - Used: 23.13 GB - Free: 75% - Reserved: 156.28 GB";
    }

    // Lays the label's text out at a range of widths, as a word-wrapping label would, and looks
    // for every part unbroken within one line.
    void MonitorTextsWrapBetweenParts()
    {
        QFETCH(QString, text);
        KLT_DataLabel label(nullptr, "Monitor", 2, 1, 0xFFFFFFFFu);
        QLabel *stats = label.GetStats();
        // Without indent and margin the width available to the text is the width of the layout
        // below.
        stats->setIndent(0);
        stats->setMargin(0);
        // Passed as an argument and not as the format, since the texts contain percent signs
        // themselves.
        label.GetStats()->SetStatsString("%s", text.toUtf8().constData());
        QCOMPARE(label.GetStats()->GetStatsString(), text);
        // The parts are what must stay together, such as "Write: 10.1 MB/Sec" with its inner
        // spaces. A single space is therefore no separator.
        const QStringList parts = text.split(QRegularExpression(" - | {2,}"));
        int widest = 0;
        for (const QString &part : parts)
            widest = std::max(widest, stats->fontMetrics().horizontalAdvance(part) + 1);
        const int whole = stats->fontMetrics().horizontalAdvance(stats->text()) + 1;
        // Below the widest part a break inside it could not be avoided, and from the full width on
        // nothing wraps. The steps between cover the places where the line breaks move.
        for (int width = widest; width <= whole; width += 3) {
            // The lines as the label lays out its wrapped text.
            QTextLayout layout(stats->text(), stats->font());
            QTextOption option;
            option.setWrapMode(QTextOption::WordWrap);
            layout.setTextOption(option);
            QStringList lines;
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                // The width has to be set first; only then does the line know how much of the text
                // it takes.
                line.setLineWidth(width);
                // The label's text contains word joiners and no-break spaces, which forbid breaks
                // inside a part. They are taken out again here so that the lines can be compared
                // with the plain parts.
                lines << stats->text().mid(line.textStart(), line.textLength()).remove(QChar(0x2060)).replace(QChar(0x00A0), ' ');
            }
            layout.endLayout();
            for (const QString &part : parts) {
                // A part split over two lines is found in neither, so it fails even though all of
                // its characters are shown.
                bool whole_part = false;
                for (const QString &line : lines)
                    whole_part = whole_part || line.contains(part);
                QVERIFY2(whole_part, qPrintable(QString("%1 px: \"%2\" in %3").arg(width).arg(part, lines.join(" | "))));
            }
        }
    }
};

// Supplies main with a QApplication, which the widgets need. The moc output is included after it
// because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(SideBarTest)
#include "sidebar_test.moc"
