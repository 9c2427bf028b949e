// The search and compression-preview results dialogs with their category views, over the
// fixture tree.
#include "tour/tour.h"

#include "KLT_CategoryNames.h"
#include "KLT_FileTask.h"
#include "KLT_PZipManager.h"
#include "KLT_PZipResultsDlg.h"
#include "KLT_ResultCategoryPanel.h"
#include "KLT_SearchReport.h"
#include "KLT_SearchResultsDlg.h"
#include "KLT_Time.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QLabel>
#include <QTreeWidget>

ORV_TOUR_SCENE(ResultCategoryViews, 545)
{
    KLT_SizeGui *w = tour.window;
    KLT_SearchReport search;
    KLT_UserInfo *user = nullptr;
    QDirIterator files(tour.tree, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFileInfo info(files.next());
        if (!search.GetUserList()->AddUser(info.owner().isEmpty() ? "Unknown" : info.owner().toUtf8().constData(), &user))
            continue;
        KLT_U64 t = KLT_AbsTimeFromUnix(info.lastModified().toSecsSinceEpoch(), 0);
        tagKLT_FILE_DATE dates{t, t, t};
        search.GetFilePool()->AddFile(info.absoluteFilePath().toUtf8().constData(), static_cast<KLT_U64>(info.size()),
                                      user->GetUserId(), &dates, 0);
    }
    // The first notes once more under the name of an older copy, whose file counts under the first
    // (the hit added last is listed first).
    search.GetFilePool()->AddFile((tour.tree + "/older-copy/notes-0.txt").toUtf8().constData(), 0, user->GetUserId(), nullptr,
                                  0, 1);
    KLT_SearchResultsDlg found(w, w, w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), &search, nullptr);
    if (!found.UpdateDialog())
        TourFail("search results");
    found.show();
    QTreeWidget *cats = found.GetCategoryPanel()->GetCategoryView();
    TourWait([cats] { return cats->topLevelItemCount() > 0; }, "search categories");
    TourShot(&found, "search-results-dialog");

    KLT_PZipCommand command(w->GetUserConfig());
    command.AddInputDir(tour.tree.toUtf8().constData());
    command.SetZipLevel(6);
    KLT_PZipManager manager(w->GetProductConfig(), w->GetUserConfig(), w->GetParams());
    if (!manager.Init(&command) || !manager.StartProcess())
        TourFail("compression preview");
    TourWait([&manager] { return manager.GetProcessStatus() != 11; }, "compression preview");
    KLT_PZipResultsDlg preview(w, w->GetProductConfig(), w->GetUserConfig(), w->GetParams(), manager.GetReport(), nullptr);
    if (!preview.UpdateDialog())
        TourFail("compression preview results");
    preview.GetCategoryPanel()->SetMode(KLT_CLS_SIZE);
    preview.show();
    QTreeWidget *groups = preview.GetCategoryPanel()->GetCategoryView();
    TourWait([groups] { return groups->topLevelItemCount() > 0; }, "preview categories");
    if (groups->topLevelItemCount())
        groups->topLevelItem(0)->setSelected(true);
    TourWait([&preview] { return preview.GetSummary()->text().contains("Selected"); }, "preview selection");
    TourShot(&preview, "compression-preview-results-dialog");
}
