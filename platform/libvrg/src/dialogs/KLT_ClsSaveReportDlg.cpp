#include "KLT_ClsSaveReportDlg.h"

#include "KLT_ClsReport.h"
#include "KLT_FileDialog.h"
#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_Path.h"
#include "KLT_Text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

const struct
{
    KLT_U32 code;
    const char *text;
    const char *ext;
} kFormats[] = {
    {0, "HTML Report (*.html)", "html"}, {6, "PDF Report (*.pdf)", "pdf"}, {9, "Excel Workbook (*.xlsx)", "xlsx"},
    {1, "Text Report (*.txt)", "txt"},   {2, "CSV Report (*.csv)", "csv"}, {5, "XML Report (*.xml)", "xml"},
    {14, "JSON Report (*.json)", "json"},
};

const char *Extension(KLT_U32 format)
{
    for (const auto &f : kFormats)
        if (f.code == format)
            return f.ext;
    return "";
}

} // namespace

KLT_ClsSaveReportDlg::KLT_ClsSaveReportDlg(QWidget *parent, VRM_Config *, VRM_ConfigUser *, int) : QDialog(parent)
{
    setWindowTitle("Save File Classification Report");
    setWindowIcon(KLT_LoadIcon("save_16px.png"));
    setMinimumWidth(520);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_title = new QLineEdit(this);
    m_title->setMaxLength(259);
    form->addRow("Report Title:", m_title);
    m_format = new QComboBox(this);
    for (const auto &f : kFormats)
        m_format->addItem(f.text, QVariant::fromValue<uint>(f.code));
    form->addRow("Report Format:", m_format);
    auto *pathRow = new QHBoxLayout;
    m_path = new QLineEdit(this);
    m_browse = new QPushButton("...", this);
    m_browse->setFixedWidth(32);
    pathRow->addWidget(m_path);
    pathRow->addWidget(m_browse);
    form->addRow("Report File:", pathRow);
    m_mode = new QComboBox(this);
    m_mode->addItem("Current Group", QVariant::fromValue<uint>(0));
    m_mode->addItem("Whole Report", QVariant::fromValue<uint>(5));
    form->addRow("Report Contents:", m_mode);
    m_levels = new QSpinBox(this);
    m_levels->setRange(0, 4096);
    m_levels->setSpecialValueText("All Levels");
    m_levels->setValue(0);
    form->addRow("Export Levels:", m_levels);
    m_files = new QSpinBox(this);
    m_files->setRange(0, 1000000);
    m_files->setSpecialValueText("All Files");
    m_files->setValue(100);
    form->addRow("Files Per Class:", m_files);
    m_zip = new QCheckBox("Compress Report File (ZIP)", this);
    form->addRow("", m_zip);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &KLT_ClsSaveReportDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(m_format, &QComboBox::currentIndexChanged, this, &KLT_ClsSaveReportDlg::FormatChanged);
    connect(m_browse, &QPushButton::clicked, this, &KLT_ClsSaveReportDlg::Browse);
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
    m_path->setText(base + "/" + name + "." + Extension(m_format->currentData().toUInt()));
    return 1;
}

int KLT_ClsSaveReportDlg::SelectFormat(KLT_U32 format)
{
    int index = m_format->findData(QVariant::fromValue<uint>(format));
    if (index < 0)
        return 0;
    m_format->setCurrentIndex(index);
    return 1;
}

void KLT_ClsSaveReportDlg::FormatChanged()
{
    // The file follows the format: its extension is replaced.
    QString path = m_path->text();
    if (path.isEmpty())
        return;
    QFileInfo info(path);
    QString suffix = info.suffix();
    QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    m_path->setText(stem + "." + Extension(m_format->currentData().toUInt()));
}

void KLT_ClsSaveReportDlg::Browse()
{
    QString filter = QString("(*.%1)").arg(Extension(m_format->currentData().toUInt()));
    QString path = KLT_GetSaveFileName(this, "Save Report File", m_path->text(), filter);
    if (!path.isEmpty())
        m_path->setText(path);
}

void KLT_ClsSaveReportDlg::accept()
{
    QString path = m_path->text().trimmed();
    QFileInfo info(path);
    if (path.isEmpty() || !info.absoluteDir().exists()) {
        KLT_MessageBox(this, QMessageBox::Warning, "Message", "Specify a report file in an existing directory.");
        m_path->setFocus();
        return;
    }
    m_reportTitle = m_title->text().trimmed().toUtf8().toStdString();
    m_exportLevels = static_cast<KLT_U32>(m_levels->value());
    m_filesPerClass = static_cast<KLT_U32>(m_files->value());
    m_compress = m_zip->isChecked() ? 1 : 0;
    QDialog::accept();
}

int KLT_ClsSaveReportDlg::GetData(KLT_U32 *format, KLT_U32 *mode, char *path, KLT_U32 size)
{
    if (!format || !mode || !path || !size)
        return 0;
    *format = m_format->currentData().toUInt();
    *mode = m_mode->currentData().toUInt();
    QByteArray text = QFile::encodeName(m_path->text().trimmed());
    if (text.isEmpty() || static_cast<KLT_U32>(text.size()) >= size)
        return 0;
    KLT_StrCopy(path, text.constData(), size);
    return 1;
}
