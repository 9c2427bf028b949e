/*
 * Lets the user pick a hash type from a combo box. Each entry carries its numeric type as item
 * data, which GetSignatureType hands to the caller after the dialog is accepted.
 */
#include "KLT_HashDlg.h"

#include "KLT_FileOpRecords.h"
#include "KLT_Images.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QVBoxLayout>

KLT_HashDlg::KLT_HashDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle("Hash Signatures");
    setWindowIcon(KLT_LoadIcon("attr_16px.png"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_type = new QComboBox(this);
    for (KLT_U32 t = 0; t < KLT_HASH_TYPE_COUNT; ++t)
        m_type->addItem(KLT_GetHashTypeName(t), t);
    // Preselects SHA-256 by its data value, so the default does not depend on the order of the
    // entries.
    m_type->setCurrentIndex(m_type->findData(KLT_HASH_SHA256));
    form->addRow("Signature Type:", m_type);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

int KLT_HashDlg::GetSignatureType(KLT_U32 *type) const
{
    if (!type)
        return 0;
    *type = m_type->currentData().toUInt();
    return 1;
}
