#include "KLT_SearchResultsDlg.h"

#include "KLT_ScreenText.h"
#include "KLT_SearchReport.h"
#include "KLT_UserList.h"

#include <QLabel>
#include <QTreeWidget>

KLT_SearchResultsDlg::KLT_SearchResultsDlg(QWidget *parent, VRM_MainWindow *, VRM_Config *, VRM_ConfigUser *,
                                           KLT_ConfigObj *, KLT_SearchReport *report, KLT_SearchRuleSet *)
    : KLT_ResultsTableDlg(parent, "Search Results", "search_16px.png", {"File", "Size", "Owner"}), m_report(report)
{
}

int KLT_SearchResultsDlg::UpdateDialog()
{
    m_view->clear();
    KLT_SearchFilePool *pool = m_report ? m_report->GetFilePool() : nullptr;
    if (!pool || pool->GetResultCount() == 0)
        return 0;
    QList<QTreeWidgetItem *> rows;
    for (void *f = pool->GetFirstFile(); f; f = pool->GetNextFile(f)) {
        KLT_UserInfo *user = nullptr;
        KLT_U32 owner = pool->GetFileOwner(f);
        QString name = owner != KLT_NO_ID && m_report->GetUserList()->GetUserInfo(owner, &user) && user
                           ? QString::fromUtf8(user->GetUserName())
                           : QString();
        rows << new QTreeWidgetItem(QStringList{QString::fromUtf8(pool->GetFilePath(f)), KLT_ScreenSize(pool->GetFileSize(f)), name});
    }
    m_view->addTopLevelItems(rows);
    m_summary->setText(QString("Files Found: %1    Disk Space: %2")
                           .arg(KLT_ScreenCount(pool->GetResultCount()), KLT_ScreenSize(pool->GetTotalSize())));
    return 1;
}
