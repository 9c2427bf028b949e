// Fixed-size hash tables of bucket lists: by name (256 buckets, 8-bit byte sum) and by id
// (1024 buckets, low 10 bits). Entries are never removed one by one; the tables free their
// buckets, items and key copies, never the values. Copying a table copies its entries.
#pragma once

#include "KLT_List.h"

#include <new>

template <class T, KLT_U32 N> class KLT_HashBuckets : public KLT_Object
{
public:
    KLT_HashBuckets() = default;
    ~KLT_HashBuckets() override { DeleteBuckets(); }
    KLT_HashBuckets(const KLT_HashBuckets &other) : KLT_Object(other) { CopyFrom(other); }
    KLT_HashBuckets &operator=(const KLT_HashBuckets &other)
    {
        if (this != &other) {
            DeleteBuckets();
            KLT_Object::operator=(other);
            CopyFrom(other);
        }
        return *this;
    }

    static constexpr KLT_U32 BucketCount() { return N; }
    KLT_U32 GetUsedBuckets() const { return m_usedBuckets; }
    // The bucket list at an index, or null; owners walk the buckets to enumerate entries.
    KLT_List<T> *GetBucket(KLT_U32 index) const { return index < N ? m_buckets[index] : nullptr; }
    // Deletes every entry; the used-bucket count stays as it was.
    void DeleteBuckets()
    {
        for (auto &bucket : m_buckets) {
            delete bucket;
            bucket = nullptr;
        }
    }

protected:
    KLT_List<T> *Bucket(KLT_U32 index, bool create)
    {
        if (!m_buckets[index] && create) {
            m_buckets[index] = new (std::nothrow) KLT_List<T>(0);
            if (m_buckets[index])
                ++m_usedBuckets;
        }
        return m_buckets[index];
    }

    KLT_List<T> *m_buckets[N] = {};
    KLT_U32 m_usedBuckets = 0;

private:
    void CopyFrom(const KLT_HashBuckets &other)
    {
        for (KLT_U32 i = 0; i < N; ++i)
            m_buckets[i] = other.m_buckets[i] ? new KLT_List<T>(*other.m_buckets[i]) : nullptr;
        m_usedBuckets = other.m_usedBuckets;
    }
};

template <class T> class KLT_NameHashTable : public KLT_HashBuckets<T, 256>
{
public:
    static KLT_U32 BucketOf(const char *name)
    {
        unsigned char sum = 0;
        for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p)
            sum = static_cast<unsigned char>(sum + *p);
        return sum;
    }

    int AddItem(const char *name, T value)
    {
        if (!name)
            return 0;
        KLT_List<T> *bucket = this->Bucket(BucketOf(name), true);
        return bucket ? bucket->AddItemToTail(value, name) : 0;
    }
    int GetItem(const char *name, T *value) const
    {
        if (!name)
            return 0;
        KLT_List<T> *bucket = this->m_buckets[BucketOf(name)];
        return bucket ? bucket->GetItem(name, value) : 0;
    }
};

template <class T> class KLT_IdHashTable : public KLT_HashBuckets<T, 1024>
{
public:
    static KLT_U32 BucketOf(KLT_U32 id) { return id & 0x3FF; }

    int AddItem(T value, KLT_U32 id)
    {
        KLT_List<T> *bucket = this->Bucket(BucketOf(id), true);
        return bucket ? bucket->AddItemToTail(value, id) : 0;
    }
    int GetItem(KLT_U32 id, T *value) const
    {
        KLT_List<T> *bucket = this->m_buckets[BucketOf(id)];
        return bucket ? bucket->GetItem(id, value) : 0;
    }
};
