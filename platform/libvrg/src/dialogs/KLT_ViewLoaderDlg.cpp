/*
 * A progress dialog that sets its own window title and otherwise relies on KLT_ProgressDlgEx.
 */
#include "KLT_ViewLoaderDlg.h"

KLT_ViewLoaderDlg::KLT_ViewLoaderDlg(QWidget *parent, KLT_ProgressObj *loader, int show_cancel, int show_progress)
    : KLT_ProgressDlgEx(parent, loader, show_cancel, show_progress)
{
    setWindowTitle("Please Wait, Operation In Progress ...");
}
