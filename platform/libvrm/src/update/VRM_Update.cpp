/*
 * Answers an update request with a fixed "no updates" result, and guards the status text with a
 * lock so that threads can share it.
 */
#include "VRM_Update.h"

const char *VRM_Update::GetPackageTypeName() const
{
    switch (m_packageType) {
    case 0: return "Update";
    case 1: return "Setup";
    default: return "INV";
    }
}

const char *VRM_UpdateManager::GetStatusString()
{
    // One buffer per thread keeps the text readable after the lock is released, until the same
    // thread calls again.
    thread_local char copy[260];
    std::lock_guard<std::mutex> lock(m_textLock);
    KLT_StrCopy(copy, m_statusText, sizeof copy);
    return copy;
}

void VRM_UpdateManager::SetStatusString(const char *text)
{
    std::lock_guard<std::mutex> lock(m_textLock);
    KLT_StrCopy(m_statusText, text, sizeof m_statusText);
}

int VRM_UpdateManager::StopAll()
{
    Unlock("VRM_UpdateManager::StopAll");
    return 1;
}

KLT_U32 VRM_UpdateManager::ThreadFunc()
{
    SetProcessStatus(11);
    SetProgress(100);
    SetStatusString("No updates: updates come with the distribution");
    SetProcessStatus(1);
    m_ready.Set();
    return 1;
}
