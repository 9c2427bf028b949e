/*
 * Asks for one line of text, or for a directory when kind is 1. FillDialog presets the text,
 * Browse can replace it with a picked directory, and GetInputValue copies the trimmed result into
 * the caller's buffer after acceptance.
 */
#include "KLT_InputDlg.h"

#include "KLT_Images.h"
#include "KLT_Text.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstring>

KLT_InputDlg::KLT_InputDlg(QWidget *parent, const char *title, KLT_U32 kind, int) : QDialog(parent), m_kind(kind)
{
    setModal(true);
    setWindowTitle(QString::fromUtf8(title ? title : ""));
    setWindowIcon(KLT_LoadIcon("orvmain_16px.png"));
    setMinimumWidth(420);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(kind == 1 ? "Directory:" : "Value:", this));
    auto *row = new QHBoxLayout;
    m_edit = new QLineEdit(this);
    m_edit->setMaxLength(4095);
    row->addWidget(m_edit, 1);
    m_browse = new QToolButton(this);
    m_browse->setText("...");
    m_browse->setFixedSize(24, 24);
    // The button is always created, so the layout and the connection below are the same for each
    // kind, and it is shown only for directories.
    m_browse->setVisible(kind == 1);
    row->addWidget(m_browse);
    layout->addLayout(row);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_browse, &QToolButton::clicked, this, &KLT_InputDlg::Browse);
    layout->addWidget(buttons);
}

int KLT_InputDlg::FillDialog(const char *value)
{
    m_edit->setText(QString::fromUtf8(value ? value : ""));
    return 1;
}

int KLT_InputDlg::GetInputValue(char *buffer, KLT_U32 size, int) const
{
    if (!buffer || !size)
        return 0;
    QByteArray text = m_edit->text().trimmed().toUtf8();
    // The size is compared in UTF-8 bytes and must leave room for the terminator: 5 bytes of text
    // need a buffer of at least 6. Blank or too long input returns 0 and leaves the buffer
    // untouched; nothing is truncated.
    if (text.isEmpty() || static_cast<KLT_U32>(text.size()) >= size)
        return 0;
    // The extra byte copies the terminating zero that QByteArray keeps after its data.
    std::memcpy(buffer, text.constData(), text.size() + 1);
    return 1;
}

void KLT_InputDlg::Browse()
{
    QString start = m_edit->text().isEmpty() ? QDir::homePath() : m_edit->text();
    QString dir = QFileDialog::getExistingDirectory(this, "Select Directory", start);
    // Cancelling the picker returns an empty string, and the typed text then stays.
    if (!dir.isEmpty())
        m_edit->setText(dir);
}
