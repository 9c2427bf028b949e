/*
 * Asks for host names or IP addresses and whether only mounted shares are wanted. FillDialog
 * resets the fields and is meant to come before the dialog is shown; GetData then hands the
 * answers to the caller as a mode value and UTF-8 text. The list of hosts is not split or checked
 * here.
 */
#include "KLT_NetEnumSharesDlg.h"

#include "KLT_Images.h"
#include "KLT_NetEnumManager.h"
#include "KLT_Text.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

KLT_NetEnumSharesDlg::KLT_NetEnumSharesDlg(QWidget *parent, const char *title) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(title ? title : ""));
    setWindowIcon(KLT_LoadIcon("connect_16px.png"));
    setMinimumWidth(460);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Host names or IP addresses, separated by semicolons, commas or blanks:", this));
    m_hosts = new QLineEdit(this);
    // The limit counts characters of the QString, while GetData copies UTF-8 bytes, so text
    // outside ASCII can need more than 519 bytes.
    m_hosts->setMaxLength(519);
    m_hosts->setPlaceholderText("nas; 192.168.1.20, backup-server");
    layout->addWidget(m_hosts);
    m_mounted = new QCheckBox("Mounted shares only", this);
    layout->addSpacing(4);
    layout->addWidget(m_mounted);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

int KLT_NetEnumSharesDlg::FillDialog()
{
    m_hosts->clear();
    m_mounted->setChecked(false);
    m_hosts->setFocus();
    return 1;
}

int KLT_NetEnumSharesDlg::GetData(KLT_U32 *mode, char *text, KLT_U32 size) const
{
    if (!mode || !text || size == 0)
        return 0;
    *mode = m_mounted->isChecked() ? KLT_NETENUM_MOUNTED_ONLY : 0;
    // Only the outer blanks go: " nas; backup " becomes "nas; backup", with its separator kept.
    KLT_StrCopy(text, m_hosts->text().trimmed().toUtf8().constData(), size);
    return 1;
}
