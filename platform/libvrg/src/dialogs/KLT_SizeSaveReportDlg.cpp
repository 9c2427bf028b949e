#include "KLT_SizeSaveReportDlg.h"

#include "KLT_FileDialog.h"
#include "KLT_Images.h"
#include "KLT_SizeReport.h"
#include "KLT_Text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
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
    {0, "HTML Report (*.html)", "html"},       {6, "PDF Report (*.pdf)", "pdf"},
    {9, "Excel Workbook (*.xlsx)", "xlsx"},    {1, "Text Report (*.txt)", "txt"},
    {2, "CSV Report (*.csv)", "csv"},          {5, "XML Report (*.xml)", "xml"},
    {14, "JSON Report (*.json)", "json"},      {3, "Disk Space Analysis Results (*.msr)", "msr"},
    {4, "SQL Reports Database", ""},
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
    : QDialog(parent), m_config(config)
{
    setWindowTitle("Save Disk Space Analysis Report");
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
    m_mode->addItem("Current Directory", QVariant::fromValue<uint>(0));
    m_mode->addItem("Whole Report", QVariant::fromValue<uint>(5));
    form->addRow("Report Contents:", m_mode);
    m_levels = new QSpinBox(this);
    m_levels->setRange(0, 4096);
    m_levels->setSpecialValueText("All Levels");
    m_levels->setValue(3);
    form->addRow("Export Levels:", m_levels);
    m_perLevel = new QSpinBox(this);
    m_perLevel->setRange(0, 1000000);
    m_perLevel->setSpecialValueText("All Items");
    m_perLevel->setValue(25);
    form->addRow("Items Per Level:", m_perLevel);
    m_zip = new QCheckBox("Compress Report File (ZIP)", this);
    form->addRow("", m_zip);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &KLT_SizeSaveReportDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(m_format, &QComboBox::currentIndexChanged, this, &KLT_SizeSaveReportDlg::FormatChanged);
    connect(m_browse, &QPushButton::clicked, this, &KLT_SizeSaveReportDlg::Browse);
}

int KLT_SizeSaveReportDlg::InitDialog(KLT_SizeReport *report)
{
    if (!report)
        return 0;
    const char *title = report->GetReportTitle();
    m_title->setText(QString::fromUtf8(title && title[0] ? title : "Disk Space Analysis Report"));
    // The offered file: the title with the report's date, in the home directory; characters a
    // file name cannot hold become blanks.
    QString name = m_title->text() + " " + QString::fromUtf8(report->GetDate());
    name.replace(QChar('/'), QChar('-'));
    name.replace(QChar(':'), QChar('-'));
    m_path->setText(QDir::homePath() + "/" + name.trimmed() + ".html");
    FormatChanged();
    return 1;
}

int KLT_SizeSaveReportDlg::SelectFormat(KLT_U32 format)
{
    int index = m_format->findData(QVariant::fromValue<uint>(format));
    if (index < 0)
        return 0;
    m_format->setCurrentIndex(index);
    return 1;
}

void KLT_SizeSaveReportDlg::FormatChanged()
{
    KLT_U32 format = m_format->currentData().toUInt();
    bool file = format != 4;
    m_path->setEnabled(file);
    m_browse->setEnabled(file);
    m_zip->setEnabled(file && format != 3);
    if (!file)
        return;
    QString path = m_path->text();
    QFileInfo info(path);
    if (path.isEmpty())
        return;
    QString suffix = info.suffix();
    QString base = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    m_path->setText(base + "." + GetFormatExtension(format));
}

void KLT_SizeSaveReportDlg::Browse()
{
    KLT_U32 format = m_format->currentData().toUInt();
    QString filter = QString("(*.%1)").arg(GetFormatExtension(format));
    QString path = KLT_GetSaveFileName(this, "Save Report File", m_path->text(), filter);
    if (!path.isEmpty())
        m_path->setText(path);
}

void KLT_SizeSaveReportDlg::accept()
{
    KLT_U32 format = m_format->currentData().toUInt();
    if (format != 4 && m_path->text().trimmed().isEmpty()) {
        m_path->setFocus();
        return;
    }
    m_reportTitle = m_title->text().trimmed().toUtf8().toStdString();
    m_exportLevels = static_cast<KLT_U32>(m_levels->value());
    m_exportPerLevel = static_cast<KLT_U32>(m_perLevel->value());
    m_compress = m_zip->isEnabled() && m_zip->isChecked() ? 1 : 0;
    QDialog::accept();
}

int KLT_SizeSaveReportDlg::GetData(KLT_U32 *format, KLT_U32 *mode, char *path, KLT_U32 size)
{
    if (!format || !mode || !path || !size)
        return 0;
    *format = m_format->currentData().toUInt();
    *mode = m_mode->currentData().toUInt();
    QByteArray text = *format == 4 ? QByteArray() : m_path->text().trimmed().toUtf8();
    if (static_cast<KLT_U32>(text.size()) >= size)
        return 0;
    KLT_StrCopy(path, text.constData(), size);
    return 1;
}
