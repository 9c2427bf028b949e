// The modal dialog behind a view fill on a worker thread: shows the loader's status text and
// progress and returns when the fill has ended (process status no longer 11, result 1) or the
// user cancelled (result 0; the caller stops the worker).
#pragma once

#include "KLT_ProgressDlg.h"

class KLT_ViewLoaderDlg : public KLT_ProgressDlgEx
{
    Q_OBJECT
public:
    KLT_ViewLoaderDlg(QWidget *parent, KLT_ProgressObj *loader, int show_cancel, int show_progress);
};
