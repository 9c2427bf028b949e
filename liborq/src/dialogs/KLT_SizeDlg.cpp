#include "KLT_SizeDlg.h"

#include <QMenu>

KLT_SizeDlg::KLT_SizeDlg(QWidget *parent, VRM_Config *, KLT_SizeConfigUser *, KLT_ConfigObj *, KLT_SizeCommand *,
                         KLT_U32)
    : QDialog(parent)
{
}

int KLT_SizeDlg::FillDialog(KLT_SizeCommand *)
{
    return 1;
}

int KLT_SizeDlg::UpdateCommand(KLT_SizeCommand *)
{
    return 1;
}

int KLT_SizeDlg::exec()
{
    setResult(QDialog::Accepted);
    return QDialog::Accepted;
}

int KLT_OrqInitTopFilesMenu(QMenu *)
{
    return 1;
}
