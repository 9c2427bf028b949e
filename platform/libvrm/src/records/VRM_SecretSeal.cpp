/*
 * Seals short texts with a key kept in a file and opens them again, using secretbox encryption of
 * libsodium. A sealed text is a prefix followed by base64 of nonce, authentication tag and
 * ciphertext. VRM_SealSecret creates the key file on first use, VRM_OpenSecret only reads it, and
 * both get the key through LoadKey. Texts without the prefix pass through opening unchanged, so
 * clear values still load.
 */
#include "VRM_SecretSeal.h"

#include "KLT_Report.h"
#include "KLT_Text.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kPrefix = "sealed:1:";
// Has to match the length of kPrefix; VRM_OpenSecret starts decoding at this offset.
constexpr size_t kPrefixLen = 9;

// Loops because read may deliver less than asked. A file that ends early fails, as does one with a
// byte too many.
bool ReadAll(int fd, unsigned char *buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    unsigned char extra;
    return read(fd, &extra, 1) == 0; // exactly the key, nothing more
}

bool WriteAll(int fd, const unsigned char *buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads the key of the file, or creates the file with a new key when it is missing.
bool LoadKey(const char *key_file, unsigned char key[crypto_secretbox_KEYBYTES], bool create)
{
    if (!key_file || !*key_file || sodium_init() < 0)
        return false;
    // O_NOFOLLOW makes open fail on a symbolic link, with an error other than ENOENT, so no new
    // key is created in that case.
    int fd = open(key_file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        struct stat st;
        // Accepts only a regular file owned by the effective user.
        bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
        // Access for group or others is taken away before the key is read: mode 0640 has 040 left
        // under the mask and becomes 0600.
        if (ok && (st.st_mode & 077))
            ok = fchmod(fd, 0600) == 0;
        ok = ok && ReadAll(fd, key, crypto_secretbox_KEYBYTES);
        close(fd);
        if (!ok)
            KLT_REPORT(KLT_LOG_ERROR, "VRM_SealSecret: unusable key file - %s", key_file);
        return ok;
    }
    if (errno != ENOENT || !create)
        return false;
    // A new key: written to a temporary file, then linked under the name (a concurrent
    // creator wins and its key is used).
    std::string tmp = std::string(key_file) + ".XXXXXX";
    // The temporary file is in the same directory, as link and rename do not work across file
    // systems.
    fd = mkstemp(tmp.data());
    if (fd < 0)
        return false;
    randombytes_buf(key, crypto_secretbox_KEYBYTES);
    // Flushed before the file gets its final name, so that the name does not stand for a
    // half-written key.
    bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, key, crypto_secretbox_KEYBYTES) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    if (link(tmp.c_str(), key_file) != 0) {
        int link_error = errno;
        if (link_error == EEXIST) {
            unlink(tmp.c_str());
            // With create false the nested call cannot get here again.
            return LoadKey(key_file, key, false);
        }
        // File systems without hard links: a plain rename.
        if (rename(tmp.c_str(), key_file) != 0) {
            unlink(tmp.c_str());
            return false;
        }
        return true;
    }
    // Removes just the temporary name; the key stays reachable under key_file.
    unlink(tmp.c_str());
    return true;
}

} // namespace

int VRM_IsSealed(const char *text) { return text && std::strncmp(text, kPrefix, kPrefixLen) == 0 ? 1 : 0; }

int VRM_SealSecret(const char *key_file, const char *secret, std::string *sealed)
{
    if (!sealed)
        return 0;
    sealed->clear();
    // An empty secret stays empty and needs no key file.
    if (!secret || !*secret)
        return 1;
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!LoadKey(key_file, key, true))
        return 0;
    size_t len = std::strlen(secret);
    // Nonce (24 bytes), tag (16) and ciphertext, which is as long as the secret. "abc" makes 43
    // bytes, 60 base64 characters and 69 with the prefix.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + len);
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(secret), len,
                          box.data(), key);
    sodium_memzero(key, sizeof key);
    std::vector<char> text(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    *sealed = kPrefix;
    *sealed += text.data();
    return 1;
}

int VRM_OpenSecret(const char *key_file, const char *text, char *buffer, KLT_U32 size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    if (!text)
        return 1;
    if (!VRM_IsSealed(text)) {
        KLT_StrCopy(buffer, text, size);
        return 1;
    }
    const char *b64 = text + kPrefixLen;
    // Decoded base64 is shorter than its text, so this size suffices.
    std::vector<unsigned char> box(std::strlen(b64));
    size_t box_len = 0;
    if (sodium_init() < 0 ||
        sodium_base642bin(box.data(), box.size(), b64, std::strlen(b64), nullptr, &box_len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        box_len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return 0;
    unsigned char key[crypto_secretbox_KEYBYTES];
    // Does not create a key, because a new one could not open an existing text.
    if (!LoadKey(key_file, key, false))
        return 0;
    // Cannot wrap around, since the minimum length was checked above.
    size_t plain_len = box_len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
    std::vector<unsigned char> plain(plain_len + 1);
    int rc = crypto_secretbox_open_easy(plain.data(), box.data() + crypto_secretbox_NONCEBYTES,
                                        box_len - crypto_secretbox_NONCEBYTES, box.data(), key);
    sodium_memzero(key, sizeof key);
    // Fails for a different key as well as for altered data.
    if (rc != 0)
        return 0;
    plain[plain_len] = 0;
    // A zero byte inside would silently shorten the result as a C string, so it is refused.
    if (std::memchr(plain.data(), 0, plain_len))
        return 0;
    KLT_StrCopy(buffer, reinterpret_cast<const char *>(plain.data()), size);
    sodium_memzero(plain.data(), plain.size());
    return 1;
}
