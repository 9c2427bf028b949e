// Host names or addresses whose network shares are searched, with the enumeration mode.
#pragma once

#include "KLT_Types.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;

class KLT_NetEnumSharesDlg : public QDialog
{
    Q_OBJECT
public:
    KLT_NetEnumSharesDlg(QWidget *parent, const char *title);
    int FillDialog();
    // The enumeration mode (KLT_NETENUM_MOUNTED_ONLY or 0) and the text as UTF-8, cut on a
    // character boundary to size - 1 bytes; 0 without a buffer.
    int GetData(KLT_U32 *mode, char *text, KLT_U32 size) const;
    QLineEdit *GetHostsEdit() const { return m_hosts; }
    QCheckBox *GetMountedCheck() const { return m_mounted; }

private:
    QLineEdit *m_hosts;
    QCheckBox *m_mounted;
};
