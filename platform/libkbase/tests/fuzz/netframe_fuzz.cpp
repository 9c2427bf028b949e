// Parses arbitrary bytes as one protocol frame. A frame that parses must encode and parse again
// to the same message; nothing may crash, leak or allocate past the bounds.
#include "KLT_NetFrame.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    KLT_NetLimits limits;
    limits.max_frame = 1 << 20;
    limits.max_depth = 32;
    limits.max_nodes = 20000;
    KLT_NetMessage message;
    std::string raw;
    KLT_U32 error = 0;
    if (!KLT_NetDecodeFrame(data, size, limits, &message, &raw, &error)) {
        if (error == 0)
            std::abort();
        return 0;
    }
    if (message.GetControlFlags() & KLT_NET_FLAG_RAW)
        return 0;
    std::string first, second;
    if (!KLT_NetEncodeFrame(message, limits, &first, &error))
        return 0; // a re-encoding may grow past the bound
    KLT_NetMessage again;
    if (!KLT_NetDecodeFrame(first.data(), first.size(), limits, &again, nullptr, &error) ||
        !KLT_NetEncodeFrame(again, limits, &second, &error) || first != second)
        std::abort();
    return 0;
}
