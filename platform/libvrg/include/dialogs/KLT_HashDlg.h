// Chooses the hash signature type of a hash run.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

class QComboBox;

class KLT_HashDlg : public QDialog
{
    Q_OBJECT
public:
    explicit KLT_HashDlg(QWidget *parent);
    int GetSignatureType(KLT_U32 *type) const;
    QComboBox *GetTypeCombo() const { return m_type; }

private:
    QComboBox *m_type;
};
