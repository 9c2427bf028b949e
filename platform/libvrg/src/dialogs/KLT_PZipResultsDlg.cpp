#include "KLT_PZipResultsDlg.h"

#include "KLT_PZipManager.h"
#include "KLT_ScreenText.h"

#include <QLabel>
#include <QTreeWidget>

KLT_PZipResultsDlg::KLT_PZipResultsDlg(QWidget *parent, VRM_Config *, VRM_ConfigUser *, KLT_ConfigObj *,
                                       KLT_PZipReport *report, KLT_SearchRuleSet *)
    : KLT_ResultsTableDlg(parent, "Compression Preview", "gzip_file_16px.png", {"File", "Size", "Compressed", "Saved (%)"}),
      m_report(report)
{
}

int KLT_PZipResultsDlg::UpdateDialog()
{
    m_view->clear();
    if (!m_report || m_report->GetTotalFiles() == 0)
        return 0;
    QList<QTreeWidgetItem *> rows;
    for (auto *it = m_report->GetFiles()->GetHead(); it; it = it->next) {
        const tagKLT_PZIP_FILE *f = it->GetValue();
        if (!f)
            continue;
        double saved = f->size ? 100.0 * (1.0 - static_cast<double>(f->compressedSize) / static_cast<double>(f->size)) : 0.0;
        rows << new QTreeWidgetItem(QStringList{QString::fromUtf8(f->name ? f->name : ""), KLT_ScreenSize(f->size),
                                                KLT_ScreenSize(f->compressedSize), QString::number(saved, 'f', 1)});
    }
    m_view->addTopLevelItems(rows);
    m_summary->setText(QString("Files: %1    Disk Space: %2    Compressed: %3    Saved: %4")
                           .arg(KLT_ScreenCount(m_report->GetTotalFiles()), KLT_ScreenSize(m_report->GetTotalSpace()),
                                KLT_ScreenSize(m_report->GetCompressedSpace()), KLT_ScreenSize(m_report->GetSavedDiskSpace())));
    return 1;
}
