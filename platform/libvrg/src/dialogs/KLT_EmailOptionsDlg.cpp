/*
 * Edits the subject and report format of e-mail options on a private copy. The constructor copies
 * the caller's options and builds empty widgets, FillDialog loads the copy into them, and
 * GetOptions moves the widget values into the copy and assigns it to the caller's object.
 * FillDialog has to run before GetOptions, which would otherwise store an empty subject.
 */
#include "KLT_EmailOptionsDlg.h"

#include "KLT_Images.h"
#include "KLT_OptionRecords.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>


// Options must not be null, as it is dereferenced here to make the copy. The destructor frees that
// copy.
KLT_EmailOptionsDlg::KLT_EmailOptionsDlg(QWidget *parent, const char *title, KLT_EmailOptions *options)
    : QDialog(parent), m_options(new KLT_EmailOptions(*options))
{
    setModal(true);
    setWindowTitle(QString::fromUtf8(title ? title : ""));
    setWindowIcon(KLT_LoadIcon("orvmain_16px.png"));
    setMinimumWidth(380);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_subject = new QLineEdit(this);
    m_subject->setMaxLength(259);
    form->addRow("Subject:", m_subject);
    m_format = new QComboBox(this);
    form->addRow("Report Format:", m_format);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

KLT_EmailOptionsDlg::~KLT_EmailOptionsDlg()
{
    delete m_options;
}

int KLT_EmailOptionsDlg::FillDialog()
{
    m_subject->setText(QString::fromUtf8(m_options->GetSubject()));
    m_format->clear();
    static const struct
    {
        KLT_U32 code;
        const char *text;
        const char *icon;
    } kFormats[] = {{0, "HTML", ":/images/file_html_16px.png"}, {6, "PDF", ":/images/file_pdf_16px.png"},
                    {9, "Excel", ":/images/file_excel_16px.png"}, {1, "Text", ":/images/file_text_16px.png"},
                    {2, "CSV", ":/images/file_csv_16px.png"},     {5, "XML", ":/images/file_xml_16px.png"},
                    {14, "JSON", ":/images/file_text_16px.png"}};
    // Unsupported formats are skipped, so a combo box index does not match a table index; the
    // format code is kept as item data instead.
    for (const auto &f : kFormats)
        if (m_options->IsFormatSupported(f.code))
            m_format->addItem(KLT_LoadIcon(f.icon), f.text, f.code);
    // If the current format is not offered, findData returns -1 and nothing is selected.
    // GetOptions then keeps the format already in the copy.
    int at = m_format->findData(m_options->GetFormat());
    m_format->setCurrentIndex(at);
    return 1;
}

int KLT_EmailOptionsDlg::GetOptions(KLT_EmailOptions *options)
{
    if (!options)
        return 0;
    m_options->SetSubject(m_subject->text().toUtf8().constData());
    if (m_format->currentIndex() >= 0)
        m_options->SetFormat(m_format->currentData().toUInt());
    *options = *m_options;
    return 1;
}
