// Root of the class tree: virtual destruction, Destroy and the valid flag.
#pragma once

class KLT_Object
{
public:
    KLT_Object() = default;
    KLT_Object(const KLT_Object &) = default;
    KLT_Object &operator=(const KLT_Object &) = default;
    virtual ~KLT_Object() = default;

    // Deletes the object; the caller never touches it afterwards.
    virtual void Destroy() { delete this; }

    // 1 when construction fully succeeded.
    int IsValid() const { return m_nValid; }

protected:
    int m_nValid = 0;
};
