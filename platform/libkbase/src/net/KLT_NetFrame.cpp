// Frame encoding and the bounded parser.
#include "KLT_NetFrame.h"

#include "KLT_EncodedConfigObj.h"

#include <cstring>
#include <new>

namespace {

// Writes the low byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
// GetU32 reads the same order back, so the two must change together.
void PutU32(std::string *out, KLT_U32 v)
{
    char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
                 static_cast<char>((v >> 24) & 0xFF)};
    out->append(b, 4);
}

KLT_U32 GetU32(const unsigned char *p)
{
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<KLT_U32>(p[0]) | (static_cast<KLT_U32>(p[1]) << 8) | (static_cast<KLT_U32>(p[2]) << 16) |
           (static_cast<KLT_U32>(p[3]) << 24);
}

// Lets a caller set the code and return failure in one statement; error may be null when the
// reason is not wanted.
int Fail(KLT_U32 *error, KLT_U32 code)
{
    if (error)
        *error = code;
    return 0;
}

// The header and the name of a frame whose data are size bytes.
int Head(KLT_U32 code, KLT_U32 flags, KLT_U32 sequence, const char *name, size_t size, const KLT_NetLimits &limits,
         std::string *out, KLT_U32 *error)
{
    size_t name_length = std::strlen(name);
    // The name must leave room for the NUL that KLT_NetParseParts puts behind it in a buffer of
    // KLT_NET_NAME_SIZE bytes.
    if (name_length >= KLT_NET_NAME_SIZE)
        return Fail(error, KLT_NET_ERR_FRAME);
    // The size is tested alone first: near the top of size_t, adding the name's length could wrap
    // to a small number and pass.
    if (size > limits.max_frame || name_length + size > limits.max_frame)
        return Fail(error, KLT_NET_ERR_TOO_LARGE);
    try {
        out->clear();
        out->reserve(KLT_NET_HEADER_SIZE + name_length);
        // Six fields of four bytes, 24 in all. KLT_NetParseHeader reads them at offsets 0, 4, 8,
        // 12, 16 and 20, so their order is part of the format.
        PutU32(out, KLT_NET_MAGIC);
        PutU32(out, code);
        PutU32(out, flags);
        PutU32(out, static_cast<KLT_U32>(name_length));
        PutU32(out, static_cast<KLT_U32>(size));
        PutU32(out, sequence);
        out->append(name, name_length);
    } catch (const std::bad_alloc &) {
        out->clear();
        return Fail(error, KLT_NET_ERR_TOO_LARGE);
    }
    if (error)
        *error = 0;
    return 1;
}

} // namespace

const char *KLT_GetNetErrorText(KLT_U32 code)
{
    switch (code) {
    case 0: return "no error";
    case KLT_NET_ERR_FRAME: return "malformed frame";
    case KLT_NET_ERR_TOO_LARGE: return "frame over its size bound";
    case KLT_NET_ERR_CLOSED: return "connection closed by the peer";
    case KLT_NET_ERR_TIMEOUT: return "timed out";
    case KLT_NET_ERR_IO: return "network or TLS failure";
    case KLT_NET_ERR_CONNECT: return "cannot connect to the server";
    case KLT_NET_ERR_FINGERPRINT: return "the server's certificate differs from the pinned one";
    case KLT_NET_ERR_HANDSHAKE: return "TLS handshake or hello failed";
    case KLT_NET_ERR_REFUSED: return "refused by the peer";
    case KLT_NET_ERR_CHECKSUM: return "transferred file differs in size or checksum";
    case KLT_NET_ERR_FILE: return "local file cannot be read or written";
    case KLT_NET_ERR_NOT_CONNECTED: return "not connected";
    case KLT_NET_ERR_STOPPED: return "stopped";
    case KLT_NET_ERR_SEQUENCE: return "reply to another request";
    case KLT_NET_ERR_BUDGET: return "no room in the request memory budget";
    case KLT_NET_ERR_UPLOAD_BOUND: return "the uploads in progress would pass the server's bound";
    case KLT_NET_ERR_NO_SPACE: return "the server keeps its disk's free space for its own files";
    case KLT_NET_ERR_LOCAL_SPACE: return "the local disk has no room for the file and its reserve of free space";
    case KLT_NET_ERR_EXISTS: return "a file of that name exists; it is kept";
    case KLT_NET_ERR_UNTRUSTED: return "the new server's certificate was not accepted";
    // Encoding and parsing hand on the configuration layer's codes through the same error value,
    // so a code not listed here is looked up there.
    default: return KLT_GetConfigErrorText(code);
    }
}

int KLT_NetEncodeFrame(const KLT_NetMessage &message, const KLT_NetLimits &limits, KLT_ConfigText *out,
                       KLT_U32 *error)
{
    // The object is turned into text before the head is built, because the header carries the
    // text's size.
    KLT_ConfigText data;
    KLT_U32 detail = 0;
    if (!KLT_SaveConfigText(*message.GetData(), &data, nullptr, &detail))
        return Fail(error, detail);
    std::string head;
    // A message filled from a raw frame still carries the raw flag. It is masked out here, or the
    // receiver would take this object's text for raw bytes.
    if (!Head(message.GetControlCode(), message.GetControlFlags() & ~KLT_NET_FLAG_RAW, message.GetSequence(),
              message.GetCommandName(), data.Size(), limits, &head, error))
        return 0;
    try {
        out->Clear();
        out->Tail() = std::move(head);
        out->Append(std::move(data));
    } catch (const std::bad_alloc &) {
        out->Clear();
        return Fail(error, KLT_NET_ERR_TOO_LARGE);
    }
    return 1;
}

int KLT_NetEncodeFrame(const KLT_NetMessage &message, const KLT_NetLimits &limits, std::string *out, KLT_U32 *error)
{
    KLT_ConfigText frame;
    // The other overload does the encoding and sets the error; this one only joins its pieces into
    // one string, for callers that need the frame in one block.
    if (!KLT_NetEncodeFrame(message, limits, &frame, error))
        return 0;
    try {
        *out = std::move(frame).Join();
    } catch (const std::bad_alloc &) {
        out->clear();
        return Fail(error, KLT_NET_ERR_TOO_LARGE);
    }
    return 1;
}

int KLT_NetEncodeRawFrame(KLT_U32 code, const void *data, KLT_U32 size, const KLT_NetLimits &limits,
                          std::string *out, KLT_U32 *error)
{
    // The name is empty and the sequence 0, so the body is the data alone: 10 bytes of data make a
    // frame of 24 + 10 = 34 bytes.
    if (!Head(code, KLT_NET_FLAG_RAW, 0, "", size, limits, out, error))
        return 0;
    try {
        // With size 0 the pointer is not touched, so data may then be null.
        if (size)
            out->append(static_cast<const char *>(data), size);
    } catch (const std::bad_alloc &) {
        out->clear();
        return Fail(error, KLT_NET_ERR_TOO_LARGE);
    }
    return 1;
}

// Takes no size, so the caller must have a whole header at bytes. The lengths are checked before a
// body is needed, so a reader can refuse a frame before it makes room for it. On failure header
// may be partly filled.
int KLT_NetParseHeader(const unsigned char *bytes, const KLT_NetLimits &limits, KLT_NetFrameHeader *header,
                       KLT_U32 *error)
{
    if (GetU32(bytes) != KLT_NET_MAGIC)
        return Fail(error, KLT_NET_ERR_FRAME);
    header->code = GetU32(bytes + 4);
    header->flags = GetU32(bytes + 8);
    header->name_length = GetU32(bytes + 12);
    header->data_length = GetU32(bytes + 16);
    header->sequence = GetU32(bytes + 20);
    // The raw flag is the only one accepted; a frame with another bit set is refused rather than
    // half understood.
    if (header->name_length >= KLT_NET_NAME_SIZE || (header->flags & ~KLT_NET_FLAG_RAW) != 0)
        return Fail(error, KLT_NET_ERR_FRAME);
    // The data length is bounded alone first, since the sum could wrap: 0xFFFFFFFF and a name of
    // one byte add up to 0 in 32 bits.
    if (header->data_length > limits.max_frame || header->name_length + header->data_length > limits.max_frame)
        return Fail(error, KLT_NET_ERR_TOO_LARGE);
    if (error)
        *error = 0;
    return 1;
}

// Expects a header that passed KLT_NetParseHeader and a body of name_length + data_length bytes,
// the name first; neither is checked again here.
int KLT_NetParseBody(const KLT_NetFrameHeader &header, const char *body, const KLT_NetLimits &limits,
                     KLT_NetMessage *message, std::string *raw_out, KLT_U32 *error)
{
    if (header.flags & KLT_NET_FLAG_RAW) {
        if (!raw_out)
            return Fail(error, KLT_NET_ERR_FRAME);
        try {
            // The raw bytes are copied before the name is checked, so raw_out counts only when the
            // call returns 1.
            raw_out->assign(body + header.name_length, header.data_length);
        } catch (const std::bad_alloc &) {
            return Fail(error, KLT_NET_ERR_TOO_LARGE);
        }
    }
    return KLT_NetParseParts(header, body, body + header.name_length, limits, message, error);
}

int KLT_NetParseParts(const KLT_NetFrameHeader &header, const char *name_bytes, const char *data,
                      const KLT_NetLimits &limits, KLT_NetMessage *message, KLT_U32 *error)
{
    char name[KLT_NET_NAME_SIZE];
    // Copies without a bound of its own: it relies on KLT_NetParseHeader having refused names of
    // KLT_NET_NAME_SIZE bytes or more.
    std::memcpy(name, name_bytes, header.name_length);
    name[header.name_length] = 0;
    if (std::strlen(name) != header.name_length)
        return Fail(error, KLT_NET_ERR_FRAME); // a NUL inside the name
    message->Init(name);
    if (!(header.flags & KLT_NET_FLAG_RAW)) {
        // Raw data stay with the caller; an object is parsed within the bounds.
        KLT_ConfigLimits config_limits;
        config_limits.max_bytes = header.data_length;
        config_limits.max_depth = limits.max_depth;
        config_limits.max_nodes = limits.max_nodes;
        KLT_ConfigError result;
        if (!message->GetData()->LoadFromBuffer(data, header.data_length, nullptr, &result, config_limits)) {
            // The message is set up anew, so that the caller does not go on with a partly loaded
            // object. Should the parser give no code, the frame error stands in, as 0 would read
            // as success.
            message->Init("");
            return Fail(error, result.code ? result.code : KLT_NET_ERR_FRAME);
        }
    }
    message->SetControlCode(header.code);
    message->SetControlFlags(header.flags);
    message->SetSequence(header.sequence);
    if (error)
        *error = 0;
    return 1;
}

int KLT_NetDecodeFrame(const void *data, size_t size, const KLT_NetLimits &limits, KLT_NetMessage *message,
                       std::string *raw_out, KLT_U32 *error)
{
    if (!data || size < KLT_NET_HEADER_SIZE)
        return Fail(error, KLT_NET_ERR_FRAME);
    KLT_NetFrameHeader header;
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    if (!KLT_NetParseHeader(bytes, limits, &header, error))
        return 0;
    // The size must match exactly, so bytes left over are refused like missing ones: a name of 3
    // and data of 10 need 13 after the header. The size test above keeps the subtraction from
    // wrapping, and the sum is made in size_t.
    if (size - KLT_NET_HEADER_SIZE != static_cast<size_t>(header.name_length) + header.data_length)
        return Fail(error, KLT_NET_ERR_FRAME);
    return KLT_NetParseBody(header, reinterpret_cast<const char *>(bytes) + KLT_NET_HEADER_SIZE, limits, message,
                            raw_out, error);
}
