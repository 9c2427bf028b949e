/*
 * Fills in the shared save-report dialog for file classification reports. A static layout gives
 * the base class its formats, captions and default limit, InitDialog proposes a title and a file
 * path taken from a report, and accept checks the path and copies the widgets into members before
 * the dialog closes. GetData reads the widgets directly and hands format, mode and path to the
 * caller.
 */
#include "KLT_ClsSaveReportDlg.h"

#include "KLT_ClsReport.h"
#include "KLT_MessageBox.h"
#include "KLT_Path.h"
#include "KLT_Text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QSpinBox>

namespace {

// Each entry joins a format code to its filter text and file extension. The codes are not
// consecutive, so a code must not be used as an index into this array.
const KLT_SaveReportDlgBase::Format kFormats[] = {
    {0, "HTML Report (*.html)", "html"}, {6, "PDF Report (*.pdf)", "pdf"}, {9, "Excel Workbook (*.xlsx)", "xlsx"},
    {1, "Text Report (*.txt)", "txt"},   {2, "CSV Report (*.csv)", "csv"}, {5, "XML Report (*.xml)", "xml"},
    {14, "JSON Report (*.json)", "json"},
};

const KLT_SaveReportDlgBase::Layout kLayout = {
    .windowTitle = "Save File Classification Report",
    .formats = kFormats,
    .currentContents = "Current Group",
    .levels = 0,
    .limitLabel = "Files Per Class:",
    .limitAll = "All Files",
    .limit = 100,
};

} // namespace

KLT_ClsSaveReportDlg::KLT_ClsSaveReportDlg(QWidget *parent, VRM_Config *, VRM_ConfigUser *, int)
    : KLT_SaveReportDlgBase(parent, kLayout)
{
}

int KLT_ClsSaveReportDlg::InitDialog(KLT_ClsReport *report)
{
    if (!report)
        return 0;
    const char *title = report->GetReportTitle();
    m_title->setText(QString::fromUtf8(title && title[0] ? title : "File Classification Report"));
    // The offered file: the title with the report's date in the user directory; characters a
    // file name cannot hold become "-".
    QString name = (m_title->text() + " " + QString::fromUtf8(report->GetDate())).trimmed();
    name.replace(QChar('/'), QChar('-'));
    name.replace(QChar(':'), QChar('-'));
    char dir[4096] = {};
    QString base = KLT_GetUserDir(dir, sizeof dir) ? QFile::decodeName(dir) : QDir::homePath();
    m_path->setText(base + "/" + name + "." + Extension(CurrentFormat()));
    return 1;
}

void KLT_ClsSaveReportDlg::accept()
{
    QString path = m_path->text().trimmed();
    QFileInfo info(path);
    // Only the parent directory is checked, so the name of an existing file passes. A relative
    // name is resolved against the current working directory.
    if (path.isEmpty() || !info.absoluteDir().exists()) {
        KLT_MessageBox(this, QMessageBox::Warning, "Message", "Specify a report file in an existing directory.");
        m_path->setFocus();
        return;
    }
    // The members are set before QDialog::accept, because that call closes the dialog and signals
    // its result, and a receiver may read them at once.
    m_reportTitle = m_title->text().trimmed().toUtf8().toStdString();
    m_exportLevels = static_cast<KLT_U32>(m_levels->value());
    m_filesPerClass = static_cast<KLT_U32>(m_limit->value());
    m_compress = m_zip->isChecked() ? 1 : 0;
    QDialog::accept();
}

int KLT_ClsSaveReportDlg::GetData(KLT_U32 *format, KLT_U32 *mode, char *path, KLT_U32 size)
{
    if (!format || !mode || !path || !size)
        return 0;
    *format = CurrentFormat();
    *mode = m_mode->currentData().toUInt();
    QByteArray text = QFile::encodeName(m_path->text().trimmed());
    // A path that does not fit is refused, not cut: one byte is kept for the final zero, so a size
    // of 10 takes at most 9 bytes. Format and mode have already been written by then.
    if (text.isEmpty() || static_cast<KLT_U32>(text.size()) >= size)
        return 0;
    KLT_StrCopy(path, text.constData(), size);
    return 1;
}
