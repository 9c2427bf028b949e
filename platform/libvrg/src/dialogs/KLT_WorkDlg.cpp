/*
 * Accepts one result, even one given before exec, which then returns it at once without showing
 * the dialog.
 */
#include "KLT_WorkDlg.h"

int KLT_WorkDlg::exec()
{
    if (m_given)
        return result();
    return QDialog::exec();
}

void KLT_WorkDlg::done(int result)
{
    if (m_given)
        return;
    m_given = true;
    StopFollowing();
    QDialog::done(result);
}
