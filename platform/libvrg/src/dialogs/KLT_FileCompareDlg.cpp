/*
 * Compares the first file of a list with each later one and adds a table row for each comparison
 * that starts. Every pair gets its own comparator, and the wait for it goes through
 * KLT_RunOffGuiThread along with a callback that stops it.
 */
#include "KLT_FileCompareDlg.h"

#include "KLT_FileComparator.h"
#include "KLT_ScreenText.h"
#include "KLT_SqlExportRun.h"

#include <QLabel>
#include <QTreeWidget>

KLT_FileCompareDlg::KLT_FileCompareDlg(QWidget *parent)
    : KLT_ResultsTableDlg(parent, "Compare Files", "select_16px.png", {{"File", KLT_ColumnKind::Path},
                                                                  {"Compared With", KLT_ColumnKind::Path},
                                                                  {"Similarity", KLT_ColumnKind::Number},
                                                                  {"Changed Bytes", KLT_ColumnKind::Number}})
{
}

int KLT_FileCompareDlg::CompareFiles(KLT_List<KLT_U32> *files)
{
    m_view->clear();
    if (!files || files->Count() < 2)
        return 0;
    const char *first = files->GetHead()->GetName();
    int done = 0;
    // Files A, B and C give the pairs A with B and A with C; B and C are not compared with each
    // other.
    for (auto *it = files->GetHead()->next; it; it = it->next) {
        KLT_FileComparator comparator;
        const char *other = it->GetName();
        if (!first || !other || !comparator.Compare(first, other))
            continue;
        KLT_RunOffGuiThread(this, "Comparing Files ...", [&] { comparator.GetReady()->Wait(KLT_INFINITE); },
                            [&] { comparator.Stop(); });
        QString similarity, changes;
        // Figures are read only at status 1. Other results leave the changes column empty but
        // still count as done, so the method can return 1 even if every comparison was canceled.
        if (comparator.GetProcessStatus() == 1) {
            similarity = QString::number(comparator.GetSimilarity(), 'f', 2) + " %";
            changes = KLT_ScreenCount(comparator.GetTotalChanges());
        } else {
            similarity = comparator.GetProcessStatus() == 17 ? "Canceled" : "Cannot Compare";
        }
        AddRows({{QString::fromUtf8(first), QString::fromUtf8(other), similarity, changes}});
        ++done;
    }
    m_summary->setText(QString("%1 comparisons").arg(done));
    return done ? 1 : 0;
}
