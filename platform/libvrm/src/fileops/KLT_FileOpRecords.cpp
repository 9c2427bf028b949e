/*
 * Holds the name and digest length of each hash type, and generates the Serialize and Deserialize
 * pair for three command classes. Both directions handle the base part, then the fields, then the
 * inputs, and stop at the first step that fails.
 */
#include "KLT_FileOpRecords.h"

#include "VRM_FieldIo.h"

namespace {

struct HashType
{
    const char *name;
    KLT_U32 length;
};
// Indexed by the hash type number, so the rows must keep the order of the type constants. Lengths
// are in bytes: SHA-256 has 256 bits, hence 32.
const HashType kHashTypes[KLT_HASH_TYPE_COUNT] = {{"MD5", 16},     {"SHA-1", 20},   {"SHA-256", 32},  {"SHA-512", 64},
                                                  {"SHA-224", 28}, {"SHA-384", 48}, {"SHA3-256", 32}, {"BLAKE2b-512", 64}};

} // namespace

const char *KLT_GetHashTypeName(KLT_U32 type) { return type < KLT_HASH_TYPE_COUNT ? kHashTypes[type].name : "Unknown"; }
// An unknown type gives 0, which no row has, so callers can tell it from a real length.
KLT_U32 KLT_GetHashLength(KLT_U32 type) { return type < KLT_HASH_TYPE_COUNT ? kHashTypes[type].length : 0; }

// Deserialize fills a copy and assigns it at the end, so a failed read leaves the object as it
// was. Serialize has no such step: after a failure obj may hold part of the command.
#define KLT_FOP_SERIALIZE(Class)                                                                                       \
    int Class::Serialize(KLT_ConfigObj *obj)                                                                           \
    {                                                                                                                  \
        return obj && SerializeBase(obj) && VRM_WriteFields(*this, obj) && SerializeInputs(m_inputs, obj) ? 1 : 0;     \
    }                                                                                                                  \
    int Class::Deserialize(KLT_ConfigObj *obj)                                                                         \
    {                                                                                                                  \
        Class read(*this);                                                                                             \
        if (!obj || !read.DeserializeBase(obj) || !VRM_ReadFields(read, obj) || !DeserializeInputs(obj, &read.m_inputs)) \
            return 0;                                                                                                  \
        *this = read;                                                                                                  \
        return 1;                                                                                                      \
    }

KLT_FOP_SERIALIZE(KLT_HashCommand)
KLT_FOP_SERIALIZE(KLT_ZipCommand)
KLT_FOP_SERIALIZE(KLT_PZipCommand)
