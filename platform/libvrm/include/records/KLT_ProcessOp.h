// One entry of an operation's process log: date, time, name and description.
#pragma once

#include "KLT_Object.h"
#include "VRM_RecordFields.h"

class KLT_ProcessOp : public KLT_Object
{
public:
    KLT_ProcessOp() { m_nValid = 1; }
    ~KLT_ProcessOp() override;
    KLT_ProcessOp(const KLT_ProcessOp &other);
    KLT_ProcessOp &operator=(const KLT_ProcessOp &other);

    // The owned texts, or the empty text when there is none.
    const char *GetName() const { return m_name ? m_name : ""; }
    const char *GetDescription() const { return m_description ? m_description : ""; }
    // A null or empty text leaves none. With the masking flag, every ASCII letter is stored as
    // 'X'. Out of memory: reported, and no text is kept.
    void SetName(const char *name, int mask);
    void SetDescription(const char *description);

    VRM_TEXT(Date, 12)
    VRM_TEXT(Time, 12)

private:
    char *m_name = nullptr;
    char *m_description = nullptr;
};
