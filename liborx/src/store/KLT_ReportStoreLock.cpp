/*
 * Locks a report store through a fixed-name file in its directory, setting errno when the path
 * does not fit.
 */
#include "KLT_ReportStoreLock.h"

#include "KLT_SizeReportIndex.h"

#include <cerrno>

int KLT_ReportStoreLock::Lock(const char *directory)
{
    char path[4096];
    if (!KLT_JoinPath(directory, KLT_REPORT_STORE_LOCK_NAME, path, sizeof path)) {
        errno = ENAMETOOLONG;
        return 0;
    }
    return m_file.Lock(path);
}
