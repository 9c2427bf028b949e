/*
 * Adapts the common save-report form to disk space analysis reports. InitDialog proposes a title
 * and file path from the report, FormatChanged switches off inputs that the chosen format does not
 * use, accept stores the title, limits and compression choice in members, and GetData returns
 * format, contents mode and path. Format 4, the reports database, runs through these steps as the
 * one format without a file.
 */
#include "KLT_SizeSaveReportDlg.h"

#include "KLT_SizeReport.h"
#include "KLT_Text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace {

const KLT_SaveReportDlgBase::Format kFormats[] = {
    {0, "HTML Report (*.html)", "html"},       {6, "PDF Report (*.pdf)", "pdf"},
    {9, "Excel Workbook (*.xlsx)", "xlsx"},    {1, "Text Report (*.txt)", "txt"},
    {2, "CSV Report (*.csv)", "csv"},          {5, "XML Report (*.xml)", "xml"},
    {14, "JSON Report (*.json)", "json"},      {3, "Disk Space Analysis Results (*.msr)", "msr"},
    {4, "SQL Reports Database", ""},
};

const KLT_SaveReportDlgBase::Layout kLayout = {
    .windowTitle = "Save Disk Space Analysis Report",
    .formats = kFormats,
    .currentContents = "Current Directory",
    .levels = 3,
    .limitLabel = "Items Per Level:",
    .limitAll = "All Items",
    .limit = 25,
};

} // namespace

const char *KLT_SizeSaveReportDlg::GetFormatExtension(KLT_U32 format)
{
    for (const auto &f : kFormats)
        if (f.code == format)
            return f.ext;
    return "";
}

KLT_SizeSaveReportDlg::KLT_SizeSaveReportDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *, int)
    : KLT_SaveReportDlgBase(parent, kLayout), m_config(config)
{
}

int KLT_SizeSaveReportDlg::InitDialog(KLT_SizeReport *report)
{
    if (!report)
        return 0;
    const char *title = report->GetReportTitle();
    // A missing or empty title falls back to a general one. The file name below is built from the
    // text in the box, so both agree.
    m_title->setText(QString::fromUtf8(title && title[0] ? title : "Disk Space Analysis Report"));
    // The offered file: the title with the report's date, in the home directory; characters a
    // file name cannot hold become blanks.
    QString name = m_title->text() + " " + QString::fromUtf8(report->GetDate());
    // Slashes and colons become dashes: "C: a/b" turns into "C- a-b".
    name.replace(QChar('/'), QChar('-'));
    name.replace(QChar(':'), QChar('-'));
    m_path->setText(QDir::homePath() + "/" + name.trimmed() + ".html");
    // Applies the current format to the new path: ".html" is replaced if another file format is
    // selected.
    FormatChanged();
    return 1;
}

void KLT_SizeSaveReportDlg::FormatChanged()
{
    KLT_U32 format = CurrentFormat();
    bool file = format != 4;
    m_path->setEnabled(file);
    m_browse->setEnabled(file);
    // Format 3, the results file, is written to a path but is not offered with ZIP compression.
    m_zip->setEnabled(file && format != 3);
    if (file)
        MatchExtension();
}

void KLT_SizeSaveReportDlg::accept()
{
    KLT_U32 format = CurrentFormat();
    // A file format needs a path, so the dialog stays open with the cursor in the empty field.
    if (format != 4 && m_path->text().trimmed().isEmpty()) {
        m_path->setFocus();
        return;
    }
    m_reportTitle = m_title->text().trimmed().toUtf8().toStdString();
    m_exportLevels = static_cast<KLT_U32>(m_levels->value());
    m_exportPerLevel = static_cast<KLT_U32>(m_limit->value());
    // A disabled box can still be ticked from an earlier format, so both states are tested.
    m_compress = m_zip->isEnabled() && m_zip->isChecked() ? 1 : 0;
    QDialog::accept();
}

int KLT_SizeSaveReportDlg::GetData(KLT_U32 *format, KLT_U32 *mode, char *path, KLT_U32 size)
{
    if (!format || !mode || !path || !size)
        return 0;
    *format = CurrentFormat();
    *mode = m_mode->currentData().toUInt();
    // For the database the path comes back empty, even if the disabled field still shows one.
    QByteArray text = *format == 4 ? QByteArray() : m_path->text().trimmed().toUtf8();
    // Room for the terminator is required. Format and mode have been written by now, so on a 0
    // return the caller should ignore them.
    if (static_cast<KLT_U32>(text.size()) >= size)
        return 0;
    KLT_StrCopy(path, text.constData(), size);
    return 1;
}
