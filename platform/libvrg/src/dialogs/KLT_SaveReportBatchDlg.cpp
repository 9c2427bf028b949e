/*
 * Asks for the format, detail level and output directory of a batch report export. The constructor
 * builds the form and stores the numeric codes as item data, accept keeps the dialog open until
 * the directory exists, and GetData hands the choices to the caller. GetData does not test the
 * directory again, so call it after the dialog was accepted.
 */
#include "KLT_SaveReportBatchDlg.h"

#include "KLT_CopyDlg.h"
#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_Text.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <sys/stat.h>

KLT_SaveReportBatchDlg::KLT_SaveReportBatchDlg(QWidget *parent, VRM_Config *, VRM_ConfigUser *, const char *title, KLT_U32)
    : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(title ? title : "Export Reports"));
    setWindowIcon(KLT_LoadIcon("folder_16px.png"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_format = new QComboBox(this);
    const struct
    {
        const char *text;
        KLT_U32 code;
    } formats[] = {{"HTML Report", 0}, {"PDF Report", 6}, {"Excel Report", 9}, {"Text Report", 1},
                   {"CSV Report", 2},  {"XML Report", 5}, {"JSON Report", 14}};
    for (const auto &f : formats)
        m_format->addItem(f.text, f.code);
    form->addRow("Report Format:", m_format);
    m_detail = new QComboBox(this);
    m_detail->addItem("Brief (3 levels of 10 items)", 0u);
    m_detail->addItem("Standard (5 levels of 20 items)", 1u);
    m_detail->addItem("Everything", 2u);
    m_detail->setCurrentIndex(1);
    form->addRow("Details:", m_detail);
    m_dir = KLT_AddDirectoryRow(this, form, "Output Directory:", QDir::homePath());
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &KLT_SaveReportBatchDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void KLT_SaveReportBatchDlg::accept()
{
    struct stat st;
    QByteArray dir = m_dir->text().trimmed().toUtf8();
    // stat follows symbolic links, so a link to a directory passes. The text is trimmed here and
    // in GetData alike, so the path tested is the path returned.
    if (dir.isEmpty() || dir.size() >= 4096 || stat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        KLT_MessageBox(this, QMessageBox::Warning, "Message", "Specify an existing output directory.");
        return;
    }
    QDialog::accept();
}

int KLT_SaveReportBatchDlg::GetData(KLT_U32 *format, KLT_U32 *detail, char *directory, KLT_U32 size) const
{
    QByteArray dir = m_dir->text().trimmed().toUtf8();
    // The terminator needs a byte too: a path of 10 bytes is refused with size 10 and fits with
    // size 11. A refusal leaves the outputs untouched.
    if (!format || !detail || !directory || static_cast<KLT_U32>(dir.size()) >= size)
        return 0;
    *format = m_format->currentData().toUInt();
    *detail = m_detail->currentData().toUInt();
    KLT_StrCopy(directory, dir.constData(), size);
    return 1;
}
