/*
 * Builds the form shared by the save-report dialogs from a Layout that supplies the texts, the
 * format table and the default limits. The format box drives the rest: its item data is the format
 * code, the table turns that code into an extension, and MatchExtension keeps the file name in
 * step when the format changes. Browse offers the same extension as its filter.
 */
#include "KLT_SaveReportDlgBase.h"

#include "KLT_FileDialog.h"
#include "KLT_Images.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

KLT_SaveReportDlgBase::KLT_SaveReportDlgBase(QWidget *parent, const Layout &layout)
    : QDialog(parent), m_formats(layout.formats)
{
    setWindowTitle(layout.windowTitle);
    setWindowIcon(KLT_LoadIcon("save_16px.png"));
    setMinimumWidth(520);
    auto *box = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_title = new QLineEdit(this);
    m_title->setMaxLength(259);
    form->addRow("Report Title:", m_title);
    m_format = new QComboBox(this);
    for (const Format &f : m_formats)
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
    m_mode->addItem(layout.currentContents, QVariant::fromValue<uint>(0));
    m_mode->addItem("Whole Report", QVariant::fromValue<uint>(5));
    form->addRow("Report Contents:", m_mode);
    m_levels = new QSpinBox(this);
    // The special text stands in for the minimum, so 0 reads as no limit here and in the item
    // limit below.
    m_levels->setRange(0, 4096);
    m_levels->setSpecialValueText("All Levels");
    m_levels->setValue(layout.levels);
    form->addRow("Export Levels:", m_levels);
    m_limit = new QSpinBox(this);
    m_limit->setRange(0, 1000000);
    m_limit->setSpecialValueText(layout.limitAll);
    m_limit->setValue(layout.limit);
    form->addRow(layout.limitLabel, m_limit);
    m_zip = new QCheckBox("Compress Report File (ZIP)", this);
    form->addRow("", m_zip);
    box->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so OK runs a derived dialog's own checks before the dialog closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    box->addWidget(buttons);
    // Connected after the formats are added, because the first item added to an empty box already
    // changes its index.
    connect(m_format, &QComboBox::currentIndexChanged, this, &KLT_SaveReportDlgBase::FormatChanged);
    connect(m_browse, &QPushButton::clicked, this, &KLT_SaveReportDlgBase::Browse);
}

int KLT_SaveReportDlgBase::SelectFormat(KLT_U32 format)
{
    // An unknown code returns 0 and leaves the selection alone. A known one that differs from the
    // current format also triggers FormatChanged through the signal.
    int index = m_format->findData(QVariant::fromValue<uint>(format));
    if (index < 0)
        return 0;
    m_format->setCurrentIndex(index);
    return 1;
}

KLT_U32 KLT_SaveReportDlgBase::CurrentFormat() const { return m_format->currentData().toUInt(); }

const char *KLT_SaveReportDlgBase::Extension(KLT_U32 format) const
{
    for (const Format &f : m_formats)
        if (f.code == format)
            return f.ext;
    return "";
}

void KLT_SaveReportDlgBase::MatchExtension()
{
    QString path = m_path->text();
    if (path.isEmpty())
        return;
    QString suffix = QFileInfo(path).suffix();
    // Cuts the suffix and its dot: with PDF chosen, "/tmp/r.html" has the suffix "html", so 11 - 4
    // - 1 = 6 characters remain and the result is "/tmp/r.pdf". Only the part after the last dot
    // counts, so "a.b.html" becomes "a.b.pdf".
    QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
    m_path->setText(stem + "." + Extension(CurrentFormat()));
}

void KLT_SaveReportDlgBase::FormatChanged() { MatchExtension(); }

void KLT_SaveReportDlgBase::Browse()
{
    QString filter = QString("(*.%1)").arg(Extension(CurrentFormat()));
    QString path = KLT_GetSaveFileName(this, "Save Report File", m_path->text(), filter);
    // An empty result keeps the path that was there.
    if (!path.isEmpty())
        m_path->setText(path);
}
