/*
 * Lists the signatures of a hash report in a table and saves that report to a file. The base class
 * supplies the view, the summary line and the save button, which the constructor makes visible and
 * connects. UpdateDialog fills the table from the report, while Save passes the chosen path and
 * format to the report itself and does not read the table.
 */
#include "KLT_HashResultsDlg.h"

#include "KLT_FileOpRecords.h"
#include "KLT_HashManager.h"
#include "KLT_MessageBox.h"
#include "KLT_ScreenText.h"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

KLT_HashResultsDlg::KLT_HashResultsDlg(QWidget *parent, VRM_Config *, VRM_ConfigUser *, KLT_ConfigObj *,
                                       KLT_HashReport *report)
    : KLT_ResultsTableDlg(parent, "Hash Signatures", "attr_16px.png", {{"File", KLT_ColumnKind::Path}, {"Size", KLT_ColumnKind::Number}, {"Signature", KLT_ColumnKind::Text}}), m_report(report)
{
    resize(900, 460); // room for a SHA-256 signature beside the path
    m_save->setVisible(true);
    connect(m_save, &QPushButton::clicked, this, &KLT_HashResultsDlg::Save);
}

int KLT_HashResultsDlg::UpdateDialog()
{
    m_view->clear();
    if (!m_report || m_report->GetSignatureCount() == 0)
        return 0;
    // One length serves all rows, as the type belongs to the report. For SHA-256 it is 32 bytes,
    // shown as 64 hex digits.
    KLT_U32 length = KLT_GetHashLength(m_report->GetSignatureType());
    QList<QStringList> rows;
    for (KLT_U32 i = 0; i < m_report->GetSignatureCount(); ++i) {
        tagKLT_HASH_SIGNATURE *sig = nullptr;
        // Entries that cannot be fetched are left out, so the summary counts the rows collected
        // and may be lower than GetSignatureCount.
        if (!m_report->GetSignature(i, &sig) || !sig)
            continue;
        QByteArray digest(reinterpret_cast<const char *>(sig->digest), static_cast<int>(length));
        rows << QStringList{QString::fromUtf8(m_report->GetFullPath(sig).c_str()), KLT_ScreenCount(sig->size),
                            QString::fromLatin1(digest.toHex())};
    }
    AddRows(rows);
    m_summary->setText(QString("%1 files, %2 signatures").arg(rows.size()).arg(KLT_GetHashTypeName(m_report->GetSignatureType())));
    return 1;
}

void KLT_HashResultsDlg::Save()
{
    QString path = QFileDialog::getSaveFileName(this, "Save Hash Signatures", QString(),
                                                "Text Files (*.txt);;CSV Files (*.csv);;HTML Files (*.html);;XML Files "
                                                "(*.xml);;JSON Files (*.json)");
    // An empty path means the user cancelled.
    if (path.isEmpty())
        return;
    // The format follows the ending of the path, not the filter picked in the file dialog:
    // "list.json" is saved as JSON, and a name with none of these endings as text.
    KLT_U32 format = path.endsWith(".csv") ? KLT_HASH_REPORT_CSV
                     : path.endsWith(".html") ? KLT_HASH_REPORT_HTML
                     : path.endsWith(".xml") ? KLT_HASH_REPORT_XML
                     : path.endsWith(".json") ? KLT_HASH_REPORT_JSON
                                              : KLT_HASH_REPORT_TEXT;
    if (m_report->SaveReport(path.toUtf8().constData(), format))
        KLT_MessageBox(this, QMessageBox::Information, "Message", "Operation Successfully Completed");
    else
        KLT_MessageBox(this, QMessageBox::Critical, "Error", "Cannot save the hash signatures.");
}
