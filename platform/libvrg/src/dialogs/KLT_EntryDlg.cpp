/*
 * Builds a small form whose text fields are added at run time. The constructor leaves the form
 * empty, each AddEntry call appends one field, and GetData reads a field by its zero-based
 * position in the order of those calls.
 */
#include "KLT_EntryDlg.h"

#include "KLT_Images.h"
#include "KLT_Text.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

KLT_EntryDlg::KLT_EntryDlg(QWidget *parent, const char *title, int) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(title ? title : ""));
    setWindowIcon(KLT_LoadIcon("orvmain_16px.png"));
    setMinimumWidth(380);
    auto *layout = new QVBoxLayout(this);
    m_form = new QFormLayout;
    layout->addLayout(m_form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

int KLT_EntryDlg::AddEntry(const char *label, const char *text, KLT_U32 max_length)
{
    auto *edit = new QLineEdit(QString::fromUtf8(text ? text : ""), this);
    // A max_length of 0 keeps QLineEdit's default limit of 32767, which also caps larger values.
    if (max_length)
        edit->setMaxLength(static_cast<int>(std::min<KLT_U32>(max_length, 32767)));
    m_form->addRow(QString::fromUtf8(label ? label : ""), edit);
    m_edits.push_back(edit);
    return 1;
}

int KLT_EntryDlg::GetData(KLT_U32 index, char *buffer, KLT_U32 size) const
{
    // With two entries the valid indexes are 0 and 1. Size counts bytes, while max_length counts
    // characters.
    if (index >= m_edits.size() || !buffer || !size)
        return 0;
    QByteArray text = m_edits[index]->text().toUtf8();
    KLT_StrCopy(buffer, text.constData(), size);
    return 1;
}
