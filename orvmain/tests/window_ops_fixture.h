// The windows that hand a selection to the file-operation engines, on one picture for all of
// them: the main window, a stored report's results window, the top files list and the
// classification results, each on the real engines and its own small tree; each shows a
// directory of entries, selects entries by path, runs an operation on the selection, and tells
// whether it lists an entry. The operations' option dialogs are answered as a user would.
#pragma once

#include "gui_fixture.h"

#include "KLT_ClsCommand.h"
#include "KLT_ClsManager.h"
#include "KLT_ClsReport.h"
#include "KLT_ClsResultsDlg.h"
#include "KLT_ClsViewLoader.h"
#include "KLT_CopyDlg.h"
#include "KLT_FileTypes.h"
#include "KLT_PixmapFactory.h"
#include "KLT_Report.h"
#include "KLT_ResultsViews.h"
#include "KLT_SizeFilesDlg.h"
#include "KLT_SizeGuiView.h"
#include "KLT_SizeReportIndex.h"
#include "KLT_SizeReportManager.h"
#include "KLT_SizeResultsDlg.h"

#include <QComboBox>
#include <QLineEdit>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv_test {

// When the analysed entries were last written: any later write shows.
inline constexpr time_t kWritten = 1500000000;

inline void Write(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

inline void Age(const QString &path)
{
    const struct timespec times[2] = {{kWritten, 0}, {kWritten, 0}};
    QVERIFY(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0);
}

inline QByteArray Read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

// The operations, as the windows' option dialogs are answered for them.
enum class Op { Trash, Permanent, Wipe, Move, CopyOver };
inline const char *const kOpNames[] = {"trash", "permanent", "wipe", "move", "copy over"};
inline bool Removes(Op op) { return op != Op::CopyOver; }

// Answers the option dialog that the operation shows next: the delete question's choice, or the
// copy dialog's destination (and "Overwrite Existing Files" for a copy over).
inline void Answer(Op op, const QString &dest)
{
    if (op == Op::Trash || op == Op::Permanent || op == Op::Wipe) {
        OnDialog<KLT_DeleteDlg>([op](KLT_DeleteDlg *d) {
            (op == Op::Trash ? d->GetTrashButton() : op == Op::Permanent ? d->GetPermanentButton() : d->GetWipeButton())
                ->setChecked(true);
            d->accept();
        });
        return;
    }
    OnDialog<KLT_CopyDlg>([op, dest](KLT_CopyDlg *d) {
        d->GetDestEdit()->setText(dest);
        auto *existing = d->findChild<QComboBox *>();
        existing->setCurrentIndex(existing->findText(op == Op::CopyOver ? "Overwrite Existing Files" : "Skip Existing Files"));
        d->accept();
    });
}

// A window that hands its selection to the engines: shows a directory of entries, selects
// entries by path, runs an operation on the selection, and tells whether it lists an entry.
struct Window
{
    const char *name;
    bool dirs; // lists directories
    std::function<void(const QString &dir)> show;
    std::function<void(const QStringList &paths)> select;
    std::function<void(Op op)> run;
    std::function<bool(const QString &path)> lists;
};

inline void SelectViewRows(QAbstractItemView *view, const QList<int> &rows)
{
    view->selectionModel()->clearSelection();
    for (int r : rows)
        view->selectionModel()->select(view->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    if (!rows.isEmpty())
        view->selectionModel()->setCurrentIndex(view->model()->index(rows.first(), 0), QItemSelectionModel::NoUpdate);
}

inline int RowOf(QAbstractItemModel *model, int column, const QString &text)
{
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, column).data().toString() == text)
            return r;
    return -1;
}

// Rows of a size view by the entries' names (the view shows names).
inline QList<int> RowsByName(QAbstractItemView *view, const QStringList &paths)
{
    QList<int> rows;
    for (const QString &p : paths)
        rows << RowOf(view->model(), 1, QFileInfo(p).fileName());
    return rows;
}

// The picture that every window shows: home/picture/<window>/<operation>/..., analysed by the
// main window (its report stored and loaded again for a results window), the top files list
// over the stored report's picture/top, and a classification of picture/cls.
struct Picture
{
    Home home;
    Boxes boxes;
    std::unique_ptr<KLT_SizeGui> main;
    std::unique_ptr<KLT_SizeReport> stored;
    std::unique_ptr<KLT_SizeResultsDlg> results;
    std::unique_ptr<KLT_PixmapFactory> pixmaps;
    std::unique_ptr<KLT_SizeFilesDlg> top;
    std::unique_ptr<KLT_ClsManager> classifier;
    std::unique_ptr<KLT_ClsResultsDlg> cls;
    std::vector<Window> windows;

    QString Root() const { return home.Path("picture"); }
    QString Dir(const char *window, const QString &sub) const { return Root() + "/" + window + "/" + sub; }

    // Writes every window's entries (make: for each window and its directory) and analyses
    // them.
    void Analyse(const std::function<void(const char *window, bool dirs)> &make)
    {
        for (const char *w : {"main", "results", "top", "cls"})
            make(w, std::strcmp(w, "main") == 0 || std::strcmp(w, "results") == 0);
        main = StartWindow();
        QVERIFY(main);
        KLT_SizeGui *w = main.get();
        const KLT_U32 before = w->GetReportManager()->GetReportCount();
        SetInputs(w, {Root()});
        w->AnalyzeDiskSpace();
        QCoreApplication::sendPostedEvents(w, QEvent::MetaCall);
        QTRY_VERIFY_WITH_TIMEOUT(!w->IsRunning() && w->GetStatusText()->text() == "Ready", kLongWait);
        QTRY_VERIFY_WITH_TIMEOUT(!w->IsSavingReport() && w->GetReportManager()->GetReportCount() == before + 1, kLongWait);
        // The stored report, as the results window of the report browser opens it.
        KLT_SizeReportInfo *info = w->GetReportManager()->GetReportIndex()->GetTail()->GetValue();
        stored = std::make_unique<KLT_SizeReport>(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
        QVERIFY(w->LoadReport(info->GetReportId(), info->GetTotalFiles(), stored.get()));
        results = std::make_unique<KLT_SizeResultsDlg>(nullptr, nullptr, w->GetProductConfig(), w->GetUserConfig(),
                                                       w->GetParams(), stored.get(), nullptr);
        QVERIFY(results->UpdateDialog());
        // The top files of the stored report's picture/top.
        tagKLT_SIZE_LIST_ITEM *item = nullptr;
        KLT_SizeTree *rootNode = stored->GetSizeTree()->GetFirstItem()->GetSubTree();
        QVERIFY(rootNode && rootNode->GetItem("top", &item) && item->GetSubTree());
        pixmaps = std::make_unique<KLT_PixmapFactory>(w->GetProductConfig());
        top = std::make_unique<KLT_SizeFilesDlg>(nullptr, w->GetProductConfig(), w->GetUserConfig(), w->GetParams(),
                                                 pixmaps.get(), nullptr);
        top->Init(stored.get(), item->GetSubTree(), 0, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(top->GetTimerId() == -1 && top->GetView()->topLevelItemCount() > 0, kLongWait);
        // The classification of picture/cls, by the engine the main window runs.
        KLT_ClsCommand command(w->GetUserConfig());
        command.AddInput(0, QFile::encodeName(Root() + "/cls").constData());
        command.SetPluginName(KLT_DEFAULT_CLS_PLUGIN);
        classifier = std::make_unique<KLT_ClsManager>(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
        QVERIFY(classifier->Init(&command) && classifier->StartProcess());
        QTRY_VERIFY_WITH_TIMEOUT(classifier->GetProcessStatus() != KLT_PROCESS_RUNNING, kLongWait);
        cls = std::make_unique<KLT_ClsResultsDlg>(nullptr, w->GetProductConfig(), w->GetUserConfig(), w->GetParams(),
                                                 classifier->GetClsReport());
        cls->UpdateDialog();
        MakeWindows();
    }

    void MakeWindows()
    {
        KLT_SizeGui *w = main.get();
        KLT_SizeResultsDlg *r = results.get();
        KLT_SizeFilesDlg *t = top.get();
        KLT_ClsResultsDlg *c = cls.get();
        const QString root = Root();
        // The main window and the results window go down from the analysed directory.
        auto down = [root](const QString &dir, const std::function<void()> &up, const std::function<bool(const QString &)> &in) {
            up();
            for (const QString &name : QDir(root).relativeFilePath(dir).split('/'))
                QVERIFY2(in(name), qPrintable(name));
        };
        windows.push_back(
            {"main window", true,
             [=](const QString &dir) {
                 down(
                     dir,
                     [w] {
                         while (w->GetCurrentNode()->GetParentTree() && w->GetCurrentNode()->GetParentTree()->GetParentTree())
                             w->GoUp();
                     },
                     [w](const QString &name) {
                         const int row = RowOf(w->GetSizeView()->model(), 1, name);
                         if (row < 0)
                             return false;
                         w->ItemClicked(w->GetSizeView()->model()->index(row, 1));
                         return true;
                     });
             },
             [w](const QStringList &paths) { SelectViewRows(w->GetSizeView(), RowsByName(w->GetSizeView(), paths)); },
             [w](Op op) {
                 if (Removes(op) && op != Op::Move)
                     w->DeleteFiles();
                 else
                     w->DoCopy(op == Op::Move);
             },
             [w](const QString &path) { return RowOf(w->GetSizeView()->model(), 1, QFileInfo(path).fileName()) >= 0; }});
        windows.push_back(
            {"stored report's results window", true,
             [=](const QString &dir) {
                 down(
                     dir,
                     [r] {
                         while (r->GetCurrentNode()->GetParentTree() && r->GetCurrentNode()->GetParentTree()->GetParentTree())
                             r->GoUp();
                     },
                     [r](const QString &name) { return r->OpenDirectory(QFile::encodeName(name).constData()) == 1; });
             },
             [r](const QStringList &paths) { SelectViewRows(r->GetSizeView(), RowsByName(r->GetSizeView(), paths)); },
             [r](Op op) {
                 if (Removes(op) && op != Op::Move)
                     r->DeleteFiles();
                 else if (op == Op::Move)
                     r->MoveFiles();
                 else
                     r->CopyFiles();
             },
             [r](const QString &path) { return RowOf(r->GetSizeView()->model(), 1, QFileInfo(path).fileName()) >= 0; }});
        auto topRow = [t](const QString &path) {
            for (int i = 0; i < t->GetView()->topLevelItemCount(); ++i)
                if (t->GetView()->topLevelItem(i)->text(1) == path)
                    return i;
            return -1;
        };
        windows.push_back({"top files list", false, [](const QString &) {},
                           [t, topRow](const QStringList &paths) {
                               t->GetView()->clearSelection();
                               for (const QString &p : paths)
                                   if (topRow(p) >= 0)
                                       t->GetView()->topLevelItem(topRow(p))->setSelected(true);
                               if (!paths.isEmpty() && topRow(paths.first()) >= 0)
                                   t->GetView()->setCurrentItem(t->GetView()->topLevelItem(topRow(paths.first())),
                                                                0, QItemSelectionModel::NoUpdate);
                           },
                           [t](Op op) {
                               if (Removes(op) && op != Op::Move)
                                   t->DeleteFiles();
                               else if (op == Op::Move)
                                   t->MoveFiles();
                               else
                                   t->CopyFiles();
                           },
                           [topRow](const QString &path) { return topRow(path) >= 0; }});
        // The classification results at the level of the files of the class that holds them.
        auto clsRow = [c](const QString &path) { return RowOf(c->GetView()->model(), 1, path); };
        windows.push_back({"classification results", false,
                           [c, clsRow, root](const QString &) {
                               // Down through groups and classes to the files of the picture.
                               std::function<bool()> find = [&]() -> bool {
                                   QAbstractItemModel *m = c->GetView()->model();
                                   for (int i = 0; i < m->rowCount(); ++i)
                                       if (m->index(i, 1).data().toString().startsWith(root + "/"))
                                           return true;
                                   for (int i = 0; i < m->rowCount(); ++i) {
                                       const int type = m->index(i, 0).data(KLT_ClsRowTypeRole).toInt();
                                       const QByteArray name = m->index(i, 1).data().toString().toUtf8();
                                       if ((type == 1000 && c->GroupClicked(name.constData())) ||
                                           (type == 1001 && c->ClassClicked(name.constData()))) {
                                           if (find())
                                               return true;
                                           c->GoUp();
                                       }
                                   }
                                   return false;
                               };
                               if (c->GetViewMode() != 1)
                                   QVERIFY(find());
                           },
                           [c, clsRow](const QStringList &paths) {
                               QList<int> rows;
                               for (const QString &p : paths)
                                   rows << clsRow(p);
                               SelectViewRows(c->GetView(), rows);
                           },
                           [c](Op op) {
                               if (Removes(op) && op != Op::Move)
                                   c->DeleteFiles();
                               else if (op == Op::Move)
                                   c->MoveFiles();
                               else
                                   c->CopyFiles();
                           },
                           [clsRow](const QString &path) { return clsRow(path) >= 0; }});
    }
};

} // namespace orv_test
