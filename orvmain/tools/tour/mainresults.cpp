// The main window's results: an active file filter, both context menus, the property and disk
// dialogs, the rule-set editor, the file-operation option and result dialogs and the batch
// export dialog.
#include "tour/tour.h"

#include "KLT_ActionsCtrlDlg.h"
#include "KLT_ConfigObj.h"
#include "KLT_CopyDlg.h"
#include "KLT_DeleteDlg.h"
#include "KLT_FileCompareDlg.h"
#include "KLT_FileOpCommands.h"
#include "KLT_FileOpRecords.h"
#include "KLT_FilePropDlg.h"
#include "KLT_FindDialog.h"
#include "KLT_HashDlg.h"
#include "KLT_InfoDlg.h"
#include "KLT_PZipCommandDlg.h"
#include "KLT_SaveReportBatchDlg.h"
#include "KLT_SearchCommand.h"
#include "KLT_SearchRuleKinds.h"
#include "KLT_SearchRulesSetDlg.h"
#include "KLT_SizeGuiView.h"
#include "KLT_ZipCommandDlg.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTimer>

namespace {

// Replaces the view's selection with its top rows, at most the number asked for, and makes row 0
// the current one. Scenes call it before a menu or filter action, so that the action starts from a
// known selection and not from what was last clicked.
void SelectFirst(QTreeView *view, int rows)
{
    view->selectionModel()->clearSelection();
    // Bounded by the model too: asked for 2 rows, a list of one row gets row 0 selected and an
    // empty list gets nothing.
    for (int r = 0; r < rows && r < view->model()->rowCount(); ++r)
        view->selectionModel()->select(view->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate moves the current index without touching the selection just made. An empty model
    // has no row 0 to point at, so it is skipped.
    if (view->model()->rowCount())
        view->selectionModel()->setCurrentIndex(view->model()->index(0, 0), QItemSelectionModel::NoUpdate);
}

// Shows a context menu through the window's handler and takes its picture (with a submenu
// opened when one is named).
void ShotMenu(const std::function<void(QContextMenuEvent *)> &show, QWidget *view, const char *name, const char *submenu)
{
    // Queued before the handler is called, because a menu run in its own event loop would keep
    // show() from returning until it closes. The timer then fires inside that loop. Only the two
    // pointers are captured, so both names must outlive the 300 ms; the callers pass string
    // literals.
    QTimer::singleShot(300, [name, submenu] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // No popup, or one that is not a QMenu, fails the scene under the picture's name, and
        // there is nothing to close.
        if (!menu) {
            TourFail(name);
            return;
        }
        QMenu *open = nullptr;
        // The submenu is matched by the exact text of its action, so a renamed entry is no longer
        // found and only the main menu is pictured. A null submenu leaves open null.
        for (QAction *a : menu->actions())
            if (submenu && a->menu() && a->text() == submenu)
                open = a->menu();
        if (open) {
            menu->setActiveAction(open->menuAction());
            // popup() returns at once, so the wait below gives the event loop time to paint. The
            // submenu overlaps its parent by 4 pixels: beside a menu 200 wide it starts at x 196,
            // y 40.
            open->popup(menu->mapToGlobal(QPoint(menu->width() - 4, 40)));
            QTest::qWait(200);
            // The submenu's picture gets a name of its own, as in
            // "categories-context-menu-submenu", so that it does not collide with the menu's.
            TourShot(open, (std::string(name) + "-submenu").c_str());
            open->close();
        }
        TourShot(menu, name);
        // Closing the menu is also what lets a handler blocked in the menu's loop return to
        // ShotMenu.
        menu->close();
    });
    // The event carries the same point twice, in the view's coordinates and on the screen, as a
    // real right click would.
    QPoint at = view->mapToGlobal(QPoint(60, 30));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(60, 30), at);
    show(&event);
}

} // namespace

ORV_TOUR_SCENE(ResultsFilterAndMenus, 500)
{
    KLT_SizeGui *w = tour.window;
    QComboBox *combo = w->GetCategoryCombo();
    // findData looks the entry up by its stored value, not by its position, so reordering the list
    // does no harm.
    combo->setCurrentIndex(combo->findData(100));
    // An idle classifier with an empty list is not enough: the selection below needs rows.
    TourWait([w] { return w->GetClassifier()->GetProcessStatus() == KLT_PROCESS_IDLE && w->GetClsView()->model()->rowCount() > 0; },
             "categories of the extension mode");
    // Two categories are selected before ClsSetFilters runs, and IsFilterActive then tells whether
    // a filter came of it.
    SelectFirst(w->GetClsView(), 2);
    w->ClsSetFilters();
    if (!w->IsFilterActive())
        TourFail("file filter");
    QTest::qWait(200);
    TourShot(w, "main-filter-active");
    SelectFirst(w->GetSizeView(), 1);
    ShotMenu([w](QContextMenuEvent *e) { w->ShowSizeViewMenu(e); }, w->GetSizeView(), "results-context-menu", nullptr);
    ShotMenu([w](QContextMenuEvent *e) { w->ShowClsViewMenu(e); }, w->GetClsView(), "categories-context-menu",
             "Export Categories");
    // The scene works on tour.window, which other scenes use as well, so the filter is not left
    // behind for them.
    w->ClsClearFilters();
}

// Both dialogs are locals opened with show(), which does not block, so the scene goes on to
// picture them. They close when they are destroyed at the end of the scene.
ORV_TOUR_SCENE(ResultsPropertyDialogs, 510)
{
    KLT_SizeGui *w = tour.window;
    KLT_FilePropDlg props(w, w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
    props.SetTreeCounts(3, 42, 123456);
    // The UTF-8 bytes are a temporary that lives until the call returns, so the pointer is good
    // only during Init.
    if (!props.Init(tour.tree.toUtf8().constData(), 1))
        TourFail("file properties");
    props.show();
    TourShot(&props, "file-properties");
    KLT_ConfigObj info("FileSystemInfo");
    if (!KLT_GetFileSystemInfo(tour.tree.toUtf8().constData(), &info))
        TourFail("file-system information");
    // One string serves as the dialog's title argument and as its status text 0. For a tree at
    // /data it reads "/data - Disk Properties".
    std::string title = tour.tree.toStdString() + " - Disk Properties";
    KLT_InfoDlg disk(w, title.c_str());
    disk.SetStatusString(0, title.c_str());
    disk.UpdateInfo(&info);
    disk.show();
    TourShot(&disk, "disk-properties");
}

ORV_TOUR_SCENE(ResultsRuleSetEditor, 520)
{
    KLT_SizeGui *w = tour.window;
    KLT_SearchRuleSet set(w->GetUserConfig());
    KLT_SearchRuleFactory factory(w->GetUserConfig(), 1);
    KLT_SearchRuleList scratch(w->GetUserConfig());
    KLT_SearchRule *rule = nullptr;
    // AddRule makes the rule through the factory and hands it back through its third argument.
    // Each rule is filled in before it goes to AddRuleList, so the set gets it complete.
    scratch.AddRule(&factory, KLT_RULE_TYPE_EXTENSION, &rule, KLT_NO_ID, KLT_NO_ID);
    // The static_cast is unchecked and relies on the rule type asked for in the line above; change
    // the two together.
    static_cast<KLT_SearchRuleExt *>(rule)->SetExtData("jpg png gif");
    set.AddRuleList("Pictures", &factory, rule);
    scratch.AddRule(&factory, KLT_RULE_TYPE_SIZE, &rule, KLT_NO_ID, KLT_NO_ID);
    // The size rule is set through two of its classes: the operator as a KLT_FileRule, the value
    // 100 and its unit as a KLT_SearchRuleNumber.
    static_cast<KLT_FileRule *>(rule)->SetOperator(KLT_OP_GT);
    static_cast<KLT_SearchRuleNumber *>(rule)->SetValue(100);
    static_cast<KLT_SearchRuleNumber *>(rule)->SetUnit(2);
    set.AddRuleList("Big Files", &factory, rule);
    KLT_SearchRulesSetDlg dialog(w, w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), "Custom File Filters",
                                 "Custom Filter");
    dialog.FillDialog(&set);
    dialog.show();
    TourShot(&dialog, "rule-set-editor");
    // The second AddRule overwrote the pointer, so the editor shows the size rule of "Big Files",
    // not the extension rule of "Pictures".
    KLT_SearchRuleEditDlg edit(&dialog, w->GetUserConfig(), rule);
    edit.show();
    TourShot(&edit, "rule-editor");
}

// Each command is declared before the dialog that takes its address. Locals are destroyed in
// reverse order, so no dialog outlives its command; keep that order when adding one. Nothing here
// accepts a dialog: they are only filled and pictured.
ORV_TOUR_SCENE(ResultsFileOperationDialogs, 530)
{
    KLT_SizeGui *w = tour.window;
    VRM_Config *config = w->GetProductConfig();
    KLT_SizeConfigUser *user = w->GetUserConfig();
    KLT_CopyCommand copy(user);
    copy.AddInputDir(tour.tree.toUtf8().constData());
    copy.SetDestDir(tour.home.toUtf8().constData());
    KLT_CopyDlg copyDlg(w, config, user, w->GetParams(), &copy, "Copy", 14);
    copyDlg.show();
    TourShot(&copyDlg, "copy-dialog");
    KLT_DelCommand del(user);
    del.AddInputDir(tour.tree.toUtf8().constData());
    KLT_DeleteDlg delDlg(w, config, user, w->GetParams(), &del, 14);
    delDlg.show();
    TourShot(&delDlg, "delete-dialog");
    KLT_ZipCommand zip(user);
    zip.SetDestDir(tour.home.toUtf8().constData());
    // The destination and file name are set before FillDialog is called on the dialog that holds
    // this command.
    zip.SetDestFile("Orvandi Results 2026-12-14 101500.zip");
    KLT_ZipCommandDlg zipDlg(w, config, user, w->GetParams(), &zip, "Compress and Copy", 14);
    zipDlg.FillDialog();
    zipDlg.show();
    TourShot(&zipDlg, "compress-dialog");
    KLT_PZipCommand pzip(user);
    KLT_PZipCommandDlg pzipDlg(w, config, user, w->GetParams(), &pzip, "Compression Preview", 14);
    pzipDlg.FillDialog();
    pzipDlg.show();
    TourShot(&pzipDlg, "compression-preview-dialog");
    KLT_HashDlg hash(w);
    hash.show();
    TourShot(&hash, "hash-dialog");
    KLT_SearchCommand search(user);
    KLT_FindDialog find(w, config, user, w->GetParams(), &search, "Search Files");
    find.FillDialog();
    find.show();
    TourShot(&find, "search-dialog");
    KLT_SaveReportBatchDlg batch(w, config, user, "Export Reports", 1);
    batch.show();
    TourShot(&batch, "batch-export-dialog");
}

ORV_TOUR_SCENE(ResultsCompareDialog, 540)
{
    QString a = tour.home + "/compare-a.txt", b = tour.home + "/compare-b.txt";
    for (const QString &path : {a, b}) {
        // The QFile is local to the pass, so its destructor flushes and closes it before the
        // comparison opens the file.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // Both texts are 21 bytes long and share their first 15, so the files differ in content
        // but not in size.
        f.write(path == a ? "the same text, almost" : "the same text, mostly");
    }
    KLT_List<KLT_U32> files(0);
    files.AddItemToTail(1u, a.toUtf8().constData());
    files.AddItemToTail(1u, b.toUtf8().constData());
    KLT_FileCompareDlg dialog(tour.window);
    if (!dialog.CompareFiles(&files))
        TourFail("file compare");
    dialog.show();
    TourShot(&dialog, "compare-dialog");
}
