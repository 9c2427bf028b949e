// Wire form of one frame (docs/protocol.md): a 24-byte header of six little-endian 32-bit
// words (magic, control code, flags, name length, data length, sequence), the name bytes (no
// terminator),
// then the data: the data object in the configuration codec's buffer form, or raw bytes when
// the flags carry KLT_NET_FLAG_RAW. Every length is checked against the limits before anything
// is allocated; a frame that breaks a rule is refused whole.
#pragma once

#include "KLT_NetMessage.h"
#include "KLT_Types.h"

#include <string>

class KLT_ConfigText;

inline constexpr KLT_U32 KLT_NET_MAGIC = 0x47565230; // "0RVG" read little-endian
inline constexpr KLT_U32 KLT_NET_HEADER_SIZE = 24;
inline constexpr KLT_U32 KLT_NET_FLAG_RAW = 0x1;

// Control codes. 1 carries a command or its reply; 2..10 belong to the transport itself.
inline constexpr KLT_U32 KLT_NET_CODE_COMMAND = 1;
inline constexpr KLT_U32 KLT_NET_CODE_HELLO = 2;
inline constexpr KLT_U32 KLT_NET_CODE_DOWNLOAD = 3;
inline constexpr KLT_U32 KLT_NET_CODE_UPLOAD = 4;
inline constexpr KLT_U32 KLT_NET_CODE_CHUNK = 5;
inline constexpr KLT_U32 KLT_NET_CODE_END = 6;
inline constexpr KLT_U32 KLT_NET_CODE_RESULT = 7;

// Error codes of the transport.
inline constexpr KLT_U32 KLT_NET_ERR_FRAME = 100200;       // a frame that breaks the format
inline constexpr KLT_U32 KLT_NET_ERR_TOO_LARGE = 100201;   // a length over its bound
inline constexpr KLT_U32 KLT_NET_ERR_CLOSED = 100202;      // the peer closed the connection
inline constexpr KLT_U32 KLT_NET_ERR_TIMEOUT = 100203;     // no (complete) frame in time
inline constexpr KLT_U32 KLT_NET_ERR_IO = 100204;          // socket or TLS failure
inline constexpr KLT_U32 KLT_NET_ERR_CONNECT = 100205;     // no connection to the host
inline constexpr KLT_U32 KLT_NET_ERR_FINGERPRINT = 100206; // the server's certificate changed
inline constexpr KLT_U32 KLT_NET_ERR_HANDSHAKE = 100207;   // TLS or hello failed
inline constexpr KLT_U32 KLT_NET_ERR_REFUSED = 100208;     // the peer refused the request
inline constexpr KLT_U32 KLT_NET_ERR_CHECKSUM = 100209;    // a transfer's size or hash differs
inline constexpr KLT_U32 KLT_NET_ERR_FILE = 100210;        // a local file cannot be read or written
inline constexpr KLT_U32 KLT_NET_ERR_NOT_CONNECTED = 100211;
inline constexpr KLT_U32 KLT_NET_ERR_STOPPED = 100212;     // the server is stopping, or the client was stopped
inline constexpr KLT_U32 KLT_NET_ERR_SEQUENCE = 100213;    // a reply to another request
inline constexpr KLT_U32 KLT_NET_ERR_BUDGET = 100214;      // no room in the request memory budget
inline constexpr KLT_U32 KLT_NET_ERR_UPLOAD_BOUND = 100215; // over the bound of uploads in progress
inline constexpr KLT_U32 KLT_NET_ERR_NO_SPACE = 100216;    // the server keeps its free space for its own files
inline constexpr KLT_U32 KLT_NET_ERR_LOCAL_SPACE = 100217; // the local disk has no room for a download
inline constexpr KLT_U32 KLT_NET_ERR_EXISTS = 100218;      // a download's local name is taken
inline constexpr KLT_U32 KLT_NET_ERR_UNTRUSTED = 100219;   // a new server's certificate was not accepted

struct KLT_NetLimits
{
    KLT_U32 max_frame = 64u << 20; // name and data of one frame
    KLT_U32 max_depth = 64;        // objects nested in the data object
    KLT_U32 max_nodes = 1u << 20;  // fields and objects of the data object
};

// A command frame of at least this many bytes (request or reply) has its objects freed and the
// freed memory given back to the system as soon as the reply has gone out.
inline constexpr KLT_U64 KLT_NET_LARGE_FRAME = 1u << 20;

// The bounds before log-on: room for a hello and a log-on, nothing more.
inline constexpr KLT_NetLimits KLT_NET_LOGON_LIMITS{8u << 10, 4, 32};
// The bounds after log-on of frames that carry nothing large: requests whose items are numbers
// and texts (the longest, a path of 4095 bytes, written with escapes), transfer requests and the
// ends of transfers.
inline constexpr KLT_NetLimits KLT_NET_SCALAR_LIMITS{16u << 10, 4, 32};
// A frame whose bound is at most this takes no share of a memory budget: what it may hold is
// small and one per connection.
inline constexpr KLT_U32 KLT_NET_FREE_FRAME = 64u << 10;

struct KLT_NetFrameHeader
{
    KLT_U32 code = 0;
    KLT_U32 flags = 0;
    KLT_U32 name_length = 0;
    KLT_U32 data_length = 0;
    KLT_U32 sequence = 0;
};

// A short English text for a transport error code (codec codes too).
const char *KLT_GetNetErrorText(KLT_U32 code);

// The frame of a message (its data object encoded); 0 with an error when it would break a limit.
int KLT_NetEncodeFrame(const KLT_NetMessage &message, const KLT_NetLimits &limits, std::string *out,
                       KLT_U32 *error);
// The same in pieces (the header and name first): the shared texts of encoded objects in the
// data object (KLT_EncodedConfigObj) are referred to, not copied.
int KLT_NetEncodeFrame(const KLT_NetMessage &message, const KLT_NetLimits &limits, KLT_ConfigText *out,
                       KLT_U32 *error);
// A raw frame: the bytes travel as they are, the name is empty, the sequence 0.
int KLT_NetEncodeRawFrame(KLT_U32 code, const void *data, KLT_U32 size, const KLT_NetLimits &limits,
                          std::string *out, KLT_U32 *error);
// Checks a received header: magic, name length at most 63, name and data within max_frame.
int KLT_NetParseHeader(const unsigned char *bytes, const KLT_NetLimits &limits, KLT_NetFrameHeader *header,
                       KLT_U32 *error);
// Fills the message from the name and data that follow a checked header. Raw data are not
// parsed: the caller keeps them (raw_out, which may be null to refuse raw frames).
int KLT_NetParseBody(const KLT_NetFrameHeader &header, const char *body, const KLT_NetLimits &limits,
                     KLT_NetMessage *message, std::string *raw_out, KLT_U32 *error);
// The same with the name and the data apart (the name is header.name_length bytes).
int KLT_NetParseParts(const KLT_NetFrameHeader &header, const char *name, const char *data,
                      const KLT_NetLimits &limits, KLT_NetMessage *message, KLT_U32 *error);
// Header and body in one buffer (exactly one frame).
int KLT_NetDecodeFrame(const void *data, size_t size, const KLT_NetLimits &limits, KLT_NetMessage *message,
                       std::string *raw_out, KLT_U32 *error);
