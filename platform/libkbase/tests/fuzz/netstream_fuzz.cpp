// Reads arbitrary bytes as the stream of a connection: frame after frame through the
// transport's reader, with the bounds before log-on or after it, with or without a buffer for
// raw frames, and with or without a server's frame bounds (requests named "Big" may be large,
// others are small) and request memory budget (the first byte chooses). Every frame read must
// encode and parse again to the same message; a refused frame ends the stream with an error
// code, but for one the budget had no room for, after which the stream goes on with nothing
// held; nothing may crash, leak or allocate ahead of the bytes that came.
#include "KLT_NetFrame.h"
#include "KLT_NetLink.h"
#include "KLT_NetTransport.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A link over a byte buffer: reads take what is left, and the end reads as a closed peer.
class MemoryLink : public KLT_NetLink
{
public:
    MemoryLink(const unsigned char *data, size_t size) : m_data(data), m_size(size) {}
    bool IsOpen() const override { return true; }
    int Read(void *buffer, size_t size, const KLT_NetWait &, const std::atomic<bool> *, KLT_U32 *error) override
    {
        if (size > m_size - m_pos) {
            if (error)
                *error = KLT_NET_ERR_CLOSED;
            return 0;
        }
        std::memcpy(buffer, m_data + m_pos, size);
        m_pos += size;
        return 1;
    }
    int Write(const void *, size_t, const KLT_NetWait &, const std::atomic<bool> *, KLT_U32 *) override
    {
        return 1;
    }

private:
    const unsigned char *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned char mode = data[0];
    KLT_NetLimits limits = KLT_NET_LOGON_LIMITS;
    if (mode & 1) {
        limits.max_frame = 1 << 20;
        limits.max_depth = 32;
        limits.max_nodes = 20000;
    }
    KLT_NetMemoryBudget budget(16u << 10);
    KLT_NetTransport transport(new MemoryLink(data + 1, size - 1));
    transport.SetLimits(limits);
    if (mode & 4)
        transport.SetMemoryBudget(&budget);
    if (mode & 8)
        transport.SetFrameLimits([limits](const KLT_NetFrameHeader &header, const char *name) {
            return header.code == KLT_NET_CODE_COMMAND && std::strcmp(name, "Big") == 0 ? limits
                                                                                       : KLT_NET_SCALAR_LIMITS;
        });
    KLT_NetMessage message;
    std::string raw;
    for (int frames = 0; frames < 64; ++frames) {
        KLT_U32 error = 0;
        if (!transport.ReadFrame(1000, &message, (mode & 2) ? &raw : nullptr, &error)) {
            if (error == 0)
                std::abort();
            if (error == KLT_NET_ERR_BUDGET) {
                if (!(mode & 4) || budget.GetUsed() != 0 || !transport.IsConnected())
                    std::abort();
                continue;
            }
            break;
        }
        if (budget.GetUsed() > budget.GetLimit())
            std::abort();
        if (message.GetControlFlags() & KLT_NET_FLAG_RAW) {
            if (!(mode & 2))
                std::abort(); // a raw frame where none may come
            continue;
        }
        std::string first, second;
        if (!KLT_NetEncodeFrame(message, limits, &first, &error))
            continue; // a re-encoding may grow past the bound
        KLT_NetMessage again;
        if (!KLT_NetDecodeFrame(first.data(), first.size(), limits, &again, nullptr, &error) ||
            !KLT_NetEncodeFrame(again, limits, &second, &error) || first != second ||
            again.GetSequence() != message.GetSequence())
            std::abort();
    }
    return 0;
}
