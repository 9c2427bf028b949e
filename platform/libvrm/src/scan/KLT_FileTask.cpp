/*
 * Holds the state of one scan task: type, status, file details and path. The constructor runs
 * Reset, which puts the fields back to their starting values, so an object can be reused with
 * another type. SetWholePath supplies the path separately, and ExtractFileExtension works from the
 * name already stored in m_fileInfo.
 */
#include "KLT_FileTask.h"

KLT_FileTask::KLT_FileTask(KLT_U32 type)
{
    Reset(type);
    m_nValid = 1;
}

KLT_FileTask::~KLT_FileTask() = default;

void KLT_FileTask::Reset(KLT_U32 type)
{
    m_taskType = type;
    m_status = 10;
    m_statusCode = 1;
    m_hardLinks = 1;
    m_actionId = KLT_NO_ID;
    m_scanMode = 0;
    m_matchCount = 0;
    m_crc = 0;
    m_attributes = 0;
    m_lastFileInDirectory = 0;
    m_directScan = 0;
    m_linkFile = 0;
    m_compressedFile = 0;
    m_destError = 0;
    m_userData = nullptr;
    m_sizeOnDisk = 0;
    m_scanRoot[0] = 0;
    m_destFileName[0] = 0;
    m_sourceSignature[0] = 0;
    m_errorObjectName[0] = 0;
    m_errorDescription[0] = 0;
    m_userName[0] = 0;
    m_dirUserName[0] = 0;
    ResetFileInfo(&m_fileInfo);
    ResetFileInfo(&m_refFileInfo);
    m_dirAttributes = 0;
    m_dirDate = tagKLT_FILE_DATE{0, 0, 0};
    ForgetWholePath();
}

void KLT_FileTask::SetWholePath(const char *dir, size_t dir_length, const char *name)
{
    m_wholeDirName.assign(dir ? dir : "", dir ? dir_length : 0);
    m_wholeFullName = m_wholeDirName;
    if (!m_wholeFullName.empty() && m_wholeFullName.back() != '/')
        m_wholeFullName += '/';
    // The offset where the name starts: "/a/b" with "c.txt" gives "/a/b/c.txt" and 5; "/" gets no
    // second slash and gives 1, an empty directory 0.
    m_wholeNameAt = m_wholeFullName.size();
    m_wholeFullName += name ? name : "";
}

const char *KLT_FileTask::GetTaskDescr(KLT_U32 type)
{
    switch (type) {
    case KLT_TASK_CANCEL: return "CANCEL";
    case KLT_TASK_SCAN: return "SCAN";
    case KLT_TASK_CRC: return "CRC";
    case KLT_TASK_SIG: return "SIG";
    case KLT_TASK_DIR: return "DIR";
    default: return "ERR";
    }
}

int KLT_FileTask::ExtractFileExtension()
{
    const char *name = m_fileInfo.fileName;
    const char *dot = std::strrchr(name, '.');
    // "name", ".profile" and "name." have no extension; "a.tar.gz" gives "gz".
    if (!dot || dot == name || dot[1] == 0) {
        m_fileInfo.fileExt[0] = 0;
        return 0;
    }
    SetFileExt(dot + 1);
    return 1;
}
