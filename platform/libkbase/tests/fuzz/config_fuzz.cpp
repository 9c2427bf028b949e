// Loads arbitrary bytes as a configuration file. Whatever loads must save and load again to
// the same text, and nothing may crash, leak or read out of bounds.
#include "KLT_ConfigObj.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    KLT_ConfigLimits limits;
    limits.max_bytes = 1 << 20;
    limits.max_nodes = 20000;
    limits.max_depth = 64;
    KLT_ConfigObj obj("Fuzz");
    obj.AddField("kept", "value", 0);
    KLT_ConfigError error;
    if (!obj.LoadFromBuffer(data, size, nullptr, &error, limits)) {
        // a refused input leaves the object as it was
        if (obj.GetFieldCount() != 1 || error.code == 0)
            std::abort();
        return 0;
    }
    std::string first, second;
    if (!obj.SaveToBuffer(first, nullptr, nullptr))
        std::abort();
    KLT_ConfigObj again("Fuzz");
    if (!again.LoadFromBuffer(first.data(), first.size(), nullptr, &error, limits) ||
        !again.SaveToBuffer(second, nullptr, nullptr) || first != second)
        std::abort();
    KLT_ConfigObj copy(obj);
    if (copy.GetTotalFieldCount() != obj.GetTotalFieldCount() || copy.GetDataSize() != obj.GetDataSize())
        std::abort();
    return 0;
}
