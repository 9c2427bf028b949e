/*
 * Forwards progress calls to an optional object; with a null pointer they do nothing.
 */
#include "KLT_SizeReportProgress.h"

#include "KLT_ProgressObj.h"

void ProgressAddFile(KLT_ProgressObj *progress)
{
    if (progress)
        progress->AddProgressFiles();
}

void ProgressUpdate(KLT_ProgressObj *progress)
{
    if (progress)
        progress->UpdateProgressFiles();
}
