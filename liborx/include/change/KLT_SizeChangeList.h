// The changes of a comparison, in the order they were found. The list owns its changes; each
// item's id is its change's id, handed out in rising order from the next change id.
#pragma once

#include "KLT_List.h"
#include "KLT_SizeChange.h"

class KLT_ConfigObj;

class KLT_SizeChangeList : public KLT_List<KLT_SizeChange *>
{
public:
    KLT_SizeChangeList();
    ~KLT_SizeChangeList() override;
    KLT_SizeChangeList(const KLT_SizeChangeList &) = delete;
    KLT_SizeChangeList &operator=(const KLT_SizeChangeList &) = delete;

    KLT_U32 GetNextChangeId() const { return m_nextChangeId; }

    // A new change at the tail with the next change id; 0 (logged) when it cannot be made.
    int AddChange(KLT_SizeChange **out);
    // 0 when no change has that id.
    int GetChange(KLT_U32 id, KLT_SizeChange **out) const;
    // Removes and deletes the change; 0 (logged) when no change has that id.
    int DeleteChange(KLT_U32 id);
    // Deletes every change; the next id is 0 again. 1.
    int ClearAll();

    // One child object per change, named by its id in decimal, appended to the object (which
    // is not emptied first).
    int Serialize(KLT_ConfigObj *obj) const;
    // Replaces the list with the changes of the object's child objects, in order; the next id
    // becomes one more than the largest id read. An id of 0xFFFFFFFF is refused (logged), as
    // the next id would wrap to 0; the changes read before stay.
    int Deserialize(KLT_ConfigObj *obj);

private:
    KLT_U32 m_nextChangeId = 0;
};
