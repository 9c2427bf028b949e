/*
 * Forwards a size report's progress ticks to a KLT_ProgressObj when that class's header is found
 * at build time; otherwise, or with a null object, nothing happens.
 */
#include "KLT_SizeReportProgress.h"

#if __has_include("KLT_ProgressObj.h")
#include "KLT_ProgressObj.h"
#define ORV_REPORT_PROGRESS 1
#endif

void ProgressAddFile(KLT_ProgressObj *progress)
{
#ifdef ORV_REPORT_PROGRESS
    if (progress)
        progress->AddProgressFiles();
#else
    (void)progress;
#endif
}

void ProgressUpdate(KLT_ProgressObj *progress)
{
#ifdef ORV_REPORT_PROGRESS
    if (progress)
        progress->UpdateProgressFiles();
#else
    (void)progress;
#endif
}
