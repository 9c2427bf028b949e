#include "KLT_WorkDlg.h"

int KLT_WorkDlg::exec()
{
    if (m_ended)
        return result();
    return QDialog::exec();
}

void KLT_WorkDlg::EndWork(int result)
{
    m_ended = true;
    done(result);
}
