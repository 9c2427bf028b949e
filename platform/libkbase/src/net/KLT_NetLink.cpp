// TLS connections, contexts, the server identity and the known-servers file.
#include "KLT_NetLink.h"

#include "KLT_NetFrame.h"
#include "KLT_NetTransport.h"
#include "KLT_Path.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Fail(KLT_U32 *error, KLT_U32 code)
{
    if (error)
        *error = code;
    return 0;
}

std::string Hex(const unsigned char *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        // The high half of the byte comes first, so 0xA7 gives "a7". Fingerprints are compared as
        // text, so the lower case matters too.
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// SHA-256 over the certificate's DER form, as 64 hex digits. An empty string means failure, also
// for a null certificate, so callers may pass on a failed read or a peer without a certificate
// unchecked.
std::string DerFingerprint(X509 *cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!cert || !X509_digest(cert, EVP_sha256(), md, &n))
        return {};
    return Hex(md, n);
}

} // namespace

void KLT_NetInitTls()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(0, nullptr);
        // By default, writing to a socket the peer has closed raises SIGPIPE and ends the process;
        // ignored, the write just fails. A handler the program has already installed is left in
        // place.
        struct sigaction old {};
        if (::sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            ::signal(SIGPIPE, SIG_IGN);
    });
}

SSL_CTX *KLT_NetClientContext()
{
    // Made at the first call and then shared by every caller, who must not free it. A failed
    // creation stays null; a KLT_NetLink built on it fails in its handshake.
    static SSL_CTX *ctx = [] {
        KLT_NetInitTls();
        SSL_CTX *c = SSL_CTX_new(TLS_client_method());
        if (c) {
            SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION);
            // The server's certificate is self-signed: it is checked by its pinned fingerprint.
            SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
        }
        return c;
    }();
    return ctx;
}

SSL_CTX *KLT_NetServerContext(const char *dir, KLT_U32 *error)
{
    KLT_NetInitTls();
    // This also refuses a null or empty dir, which the strings built from it below depend on.
    if (!KLT_NetMakeServerIdentity(dir, error))
        return nullptr;
    std::string cert = std::string(dir) + "/cert.pem";
    std::string key = std::string(dir) + "/key.pem";
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx)
        return Fail(error, KLT_NET_ERR_HANDSHAKE), nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    // The last check makes sure that the key belongs to the certificate, so a mixed pair is found
    // here and not at the first handshake.
    if (SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        // OpenSSL keeps its errors in a queue for the thread. What is left there could make a
        // later SSL_get_error blame a sound connection.
        ERR_clear_error();
        SSL_CTX_free(ctx);
        Fail(error, KLT_NET_ERR_FILE);
        return nullptr;
    }
    return ctx;
}

int KLT_NetMakeServerIdentity(const char *dir, KLT_U32 *error)
{
    KLT_NetInitTls();
    if (!dir || !*dir)
        return Fail(error, KLT_NET_ERR_FILE);
    std::string cert_path = std::string(dir) + "/cert.pem";
    std::string key_path = std::string(dir) + "/key.pem";
    bool has_cert = ::access(cert_path.c_str(), F_OK) == 0;
    bool has_key = ::access(key_path.c_str(), F_OK) == 0;
    // An existing pair is never replaced: clients have pinned its fingerprint and would refuse the
    // server under a new one.
    if (has_cert && has_key)
        return 1;
    if (has_cert || has_key)
        return Fail(error, KLT_NET_ERR_FILE); // half an identity: the operator decides
    EVP_PKEY *pkey = EVP_EC_gen("P-256");
    X509 *x = X509_new();
    bool ok = pkey && x;
    if (ok) {
        unsigned char serial[16];
        RAND_bytes(serial, sizeof serial);
        // Clears the top bit, so that the serial number fits in 16 bytes as a positive DER
        // integer: a first byte of 0xF3 becomes 0x73. With the bit set, DER would need a zero byte
        // in front.
        serial[0] &= 0x7F;
        BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
        ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x)) != nullptr;
        BN_free(bn);
        // The rest of the array is zero and gethostname is given one byte less than its size, so a
        // host name that is cut short still ends in a NUL.
        char host[256] = "orvserver";
        ::gethostname(host, sizeof host - 1);
        X509_NAME *name = X509_get_subject_name(x);
        // Version 2 means X.509 v3, as the field counts from 0. The start lies an hour back for
        // peers whose clocks run behind, and the end 3660 days ahead. The order counts: the issuer
        // copies the subject after its name is set, and the signature comes last because it covers
        // all the rest.
        ok = ok && X509_set_version(x, 2) && X509_gmtime_adj(X509_getm_notBefore(x), -3600) &&
             X509_gmtime_adj(X509_getm_notAfter(x), 10L * 366 * 24 * 3600) && X509_set_pubkey(x, pkey) &&
             X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char *>(host), -1, -1,
                                        0) &&
             X509_set_issuer_name(x, name) && X509_sign(x, pkey, EVP_sha256()) > 0;
    }
    if (ok) {
        // The mode is given at creation, so the key is at no moment readable by others. O_EXCL
        // fails if a key has appeared since the check above; fd is then negative, and the cleanup
        // leaves that key alone.
        int fd = ::open(key_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        FILE *f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
        ok = f && PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        // fclose writes out what is still buffered, so its failure, as on a full disk, counts as a
        // failed write. It closes fd as well; only a failed fdopen leaves that to be done.
        if (f)
            ok = (std::fclose(f) == 0) && ok;
        else if (fd >= 0)
            ::close(fd);
        if (ok) {
            // The rename makes cert.pem appear only when complete, and after the key. On failure
            // both files are removed, so that the next call can start afresh instead of finding
            // half an identity.
            std::string temp = cert_path + ".tmp";
            int cfd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            FILE *c = cfd >= 0 ? ::fdopen(cfd, "w") : nullptr;
            ok = c && PEM_write_X509(c, x) == 1;
            if (c)
                ok = (std::fclose(c) == 0) && ok;
            ok = ok && ::rename(temp.c_str(), cert_path.c_str()) == 0;
            if (!ok) {
                ::unlink(temp.c_str());
                ::unlink(key_path.c_str());
            }
        } else if (fd >= 0) {
            ::unlink(key_path.c_str());
        }
    }
    X509_free(x);
    EVP_PKEY_free(pkey);
    ERR_clear_error();
    return ok ? 1 : Fail(error, KLT_NET_ERR_FILE);
}

int KLT_NetCertFingerprint(const char *cert_path, char *out, KLT_U32 size)
{
    if (!out || size == 0)
        return 0;
    // Set before anything can fail, so that out is an empty string whenever 0 is returned for a
    // usable buffer.
    out[0] = 0;
    FILE *f = cert_path ? std::fopen(cert_path, "r") : nullptr;
    if (!f)
        return 0;
    X509 *x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    std::string fp = DerFingerprint(x);
    X509_free(x);
    // The text must fit with its NUL: 64 digits need a size of at least 65. A smaller buffer is
    // refused, not given a shortened fingerprint.
    if (fp.empty() || fp.size() >= size)
        return 0;
    std::memcpy(out, fp.c_str(), fp.size() + 1);
    return 1;
}

std::string KLT_NetPeerFingerprint(SSL *ssl)
{
    // This call hands over a reference of our own, hence the X509_free below, which accepts null.
    X509 *x = SSL_get1_peer_certificate(ssl);
    std::string fp = DerFingerprint(x);
    X509_free(x);
    return fp;
}

namespace {

// The known-servers file's path; empty when there is no home.
std::string KnownServersPath()
{
    std::string dir;
    // XDG_CONFIG_HOME counts only as an absolute path; otherwise HOME decides. With HOME=/root the
    // result is /root/.config/orvandi/known_servers.
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/')
        dir = xdg;
    else if (const char *home = std::getenv("HOME"))
        dir = std::string(home) + "/.config";
    else
        return {};
    return dir + "/orvandi/known_servers";
}

// What the open file pins for the host and port: 1 the fingerprint, 0 another one, -1 none.
int PinnedAs(int fd, const char *host, unsigned short port, const std::string &fingerprint)
{
    std::string content;
    char buf[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        content.append(buf, static_cast<size_t>(n));
    // The closing space keeps port 80 from matching a line for port 8080. The host is compared as
    // written, so two spellings of one server are pinned separately.
    const std::string key = std::string(host) + " " + std::to_string(port) + " ";
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        if (end == std::string::npos)
            end = content.size();
        // The first line for the host and port decides, whether or not its fingerprint matches;
        // later ones are not looked at. The length test keeps the subtraction in the next line
        // from wrapping.
        if (content.compare(pos, key.size(), key) == 0 && end - pos >= key.size())
            return content.compare(pos + key.size(), end - pos - key.size(), fingerprint) == 0 ? 1 : 0;
        pos = end + 1;
    }
    return -1;
}

} // namespace

// Only looks, and adds nothing. Returns 1 for a match, 0 with the error set for another
// fingerprint or a failure, and -1 with the error untouched when nothing is pinned. As -1 also
// counts as true, callers must compare the value.
int KLT_NetFindKnownServer(const char *host, unsigned short port, const std::string &fingerprint, KLT_U32 *error)
{
    const std::string path = KnownServersPath();
    if (path.empty())
        return Fail(error, KLT_NET_ERR_FILE);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? -1 : Fail(error, KLT_NET_ERR_FILE);
    ::flock(fd, LOCK_SH);
    const int pinned = PinnedAs(fd, host, port, fingerprint);
    ::close(fd);
    return pinned == 0 ? Fail(error, KLT_NET_ERR_FINGERPRINT) : pinned;
}

// Trusts a server at first use: an unknown one is pinned and gives 1, and from then on a different
// fingerprint gives 0.
int KLT_NetCheckKnownServer(const char *host, unsigned short port, const std::string &fingerprint, KLT_U32 *error)
{
    const std::string path = KnownServersPath();
    if (path.empty())
        return Fail(error, KLT_NET_ERR_FILE);
    KLT_U32 detail = 0;
    if (!KLT_CreateDirectory(path.substr(0, path.rfind('/')).c_str(), &detail))
        return Fail(error, KLT_NET_ERR_FILE);
    // O_APPEND puts a new line at the end wherever the reading has left the file position.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return Fail(error, KLT_NET_ERR_FILE);
    ::flock(fd, LOCK_EX);
    // The lookup and the write share one exclusive lock, held until the file is closed, so that
    // two processes meeting a new server together do not both add a line.
    int result = PinnedAs(fd, host, port, fingerprint);
    if (result < 0) {
        std::string line = std::string(host) + " " + std::to_string(port) + " " + fingerprint + "\n";
        result = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 1 : 0;
        if (!result)
            Fail(error, KLT_NET_ERR_FILE);
    } else if (result == 0) {
        Fail(error, KLT_NET_ERR_FINGERPRINT);
    }
    ::close(fd);
    return result;
}

// Takes over fd, which the destructor closes. The socket is made non-blocking so that TLS calls
// return when they must wait, and WaitIo can watch the deadline and the stop flag. If m_ssl stays
// null, the handshake, reads and writes fail at once.
KLT_NetLink::KLT_NetLink(int fd, SSL_CTX *ctx, bool server) : m_fd(fd), m_server(server)
{
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    m_ssl = ctx ? SSL_new(ctx) : nullptr;
    if (m_ssl && SSL_set_fd(m_ssl, fd) != 1) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
}

KLT_NetLink::~KLT_NetLink()
{
    // Comes before the close, because TLS sends its closing alert through the socket.
    Shutdown();
    if (m_fd >= 0)
        ::close(m_fd);
}

void KLT_NetLink::Shutdown()
{
    // The pointer is cleared, so a second call does nothing and later reads and writes report that
    // they are not connected. The socket itself stays open until the destructor.
    if (m_ssl) {
        SSL_shutdown(m_ssl); // best effort; the socket is non-blocking
        SSL_free(m_ssl);
        m_ssl = nullptr;
        ERR_clear_error();
    }
}

KLT_NetClock::time_point KLT_NetLink::Until(const KLT_NetWait &wait, KLT_NetClock::time_point last)
{
    // Tested by subtraction, since last + stall could overflow. With a stall of 30 s and a
    // deadline at 35 s, progress at 2 s gives 32 s, and progress at 10 s gives 35 s.
    if (wait.stall == KLT_NetClock::duration::max() || last > KLT_NetClock::time_point::max() - wait.stall)
        return wait.deadline;
    return std::min(wait.deadline, last + wait.stall);
}

int KLT_NetLink::WaitIo(int want, KLT_NetClock::time_point deadline, const std::atomic<bool> *stop, KLT_U32 *error)
{
    const bool forever = deadline == KLT_NetClock::time_point::max();
    for (;;) {
        if (m_waitHook)
            m_waitHook();
        if (stop && stop->load(std::memory_order_acquire))
            return Fail(error, KLT_NET_ERR_STOPPED);
        // Waits in slices of at most 200 ms, so that a stop flag set without waking the socket is
        // still noticed. With 450 ms left it polls for about 200, 200 and 50 ms, then times out.
        int slice = 200;
        if (!forever) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Now()).count();
            if (left <= 0)
                return Fail(error, KLT_NET_ERR_TIMEOUT);
            if (left < slice)
                slice = static_cast<int>(left);
        }
        pollfd p{m_fd, static_cast<short>(want == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        int r = ::poll(&p, 1, slice);
        // A stop that woke the wait (by shutting the read side) ends it before TLS reads the
        // stream's end as a failure, so that the connection can still close in order.
        if (stop && stop->load(std::memory_order_acquire))
            return Fail(error, KLT_NET_ERR_STOPPED);
        // Errors and hang-ups also count as ready: the TLS call that the caller repeats finds out
        // what happened.
        if (r > 0)
            return 1;
        // An interrupted poll or a slice that ran out goes round again, where the stop flag and
        // deadline are checked anew.
        if (r < 0 && errno != EINTR)
            return Fail(error, KLT_NET_ERR_IO);
    }
}

int KLT_NetLink::Handshake(KLT_NetClock::time_point deadline, const std::atomic<bool> *stop, KLT_U32 *error)
{
    if (!m_ssl)
        return Fail(error, KLT_NET_ERR_HANDSHAKE);
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so it must be empty before each
        // TLS call.
        ERR_clear_error();
        int r = m_server ? SSL_accept(m_ssl) : SSL_connect(m_ssl);
        if (r == 1)
            return 1;
        int e = SSL_get_error(m_ssl, r);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            ERR_clear_error();
            return Fail(error, KLT_NET_ERR_HANDSHAKE);
        }
        if (!WaitIo(e, deadline, stop, error))
            return 0;
    }
}

// Returns 1 only when all size bytes have arrived. After a failure the caller does not learn how
// many came, so it cannot resume in the middle of a frame.
int KLT_NetLink::Read(void *buffer, size_t size, const KLT_NetWait &wait, const std::atomic<bool> *stop,
                      KLT_U32 *error)
{
    if (!m_ssl)
        return Fail(error, KLT_NET_ERR_NOT_CONNECTED);
    char *p = static_cast<char *>(buffer);
    size_t got = 0;
    KLT_NetClock::time_point moved = Now();
    while (got < size) {
        size_t n = 0;
        ERR_clear_error();
        if (SSL_read_ex(m_ssl, p + got, size - got, &n) == 1) {
            got += n;
            // Each piece that arrives restarts the stall time, while the overall deadline stays
            // fixed.
            moved = Now();
            continue;
        }
        int e = SSL_get_error(m_ssl, 0);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (!WaitIo(e, Until(wait, moved), stop, error))
                return 0;
            continue;
        }
        ERR_clear_error();
        // The peer's orderly close and a failed socket call are both reported as closed; other TLS
        // failures count as I/O errors.
        return Fail(error, e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL ? KLT_NET_ERR_CLOSED : KLT_NET_ERR_IO);
    }
    return 1;
}

int KLT_NetLink::Write(const void *data, size_t size, const KLT_NetWait &wait, const std::atomic<bool> *stop,
                       KLT_U32 *error)
{
    if (!m_ssl)
        return Fail(error, KLT_NET_ERR_NOT_CONNECTED);
    // A TLS record at a time: each one written is progress, and the stall time counts from the
    // last one. (A write that must wait is repeated with the same record, as TLS requires.)
    constexpr size_t kRecord = 16u << 10;
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    KLT_NetClock::time_point moved = Now();
    while (done < size) {
        size_t n = 0;
        ERR_clear_error();
        // 40 KiB go out as records of 16, 16 and 8 KiB. After a wait neither done nor size has
        // changed, so the same piece is offered again.
        if (SSL_write_ex(m_ssl, p + done, std::min(size - done, kRecord), &n) == 1) {
            done += n;
            moved = Now();
            continue;
        }
        int e = SSL_get_error(m_ssl, 0);
        // A write can also have to wait for input, as TLS may need to read first, so WaitIo is
        // told which of the two it is.
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (!WaitIo(e, Until(wait, moved), stop, error))
                return 0;
            continue;
        }
        ERR_clear_error();
        return Fail(error, KLT_NET_ERR_CLOSED);
    }
    return 1;
}
