// Sealing of a configuration object's children with a key text (XChaCha20-Poly1305).
//
// Encrypt encodes the children with the text codec, seals the bytes under a key derived from
// the key text and a random nonce, and replaces the children with one field "Sealed" holding
// base64(nonce || ciphertext). Decrypt reverses it; a wrong key or a changed byte fails the
// authentication and leaves the object as it was.
#include "KLT_ConfigObj.h"

#include <sodium.h>

#include <cstring>
#include <new>

#include <string>
#include <vector>

namespace {

const char kSealedField[] = "Sealed";
// The literal is shorter than the array and the rest is zero; DeriveKey hashes with the full
// length. Changing the text or the length makes existing sealed data unreadable.
const unsigned char kContext[crypto_generichash_KEYBYTES] = "kbase configuration seal v1";

// A keyed hash of the key text, so the same text gives the same key in Encrypt and Decrypt. Null
// and empty texts are refused. sodium_init returns 1 when it has already run, so failure is a
// negative value.
bool DeriveKey(const char *key, unsigned char out[crypto_aead_xchacha20poly1305_ietf_KEYBYTES])
{
    if (!key || !*key || sodium_init() < 0)
        return false;
    return crypto_generichash(out, crypto_aead_xchacha20poly1305_ietf_KEYBYTES,
                              reinterpret_cast<const unsigned char *>(key), std::strlen(key), kContext,
                              sizeof(kContext)) == 0;
}

} // namespace

int KLT_ConfigObj::Encrypt(const char *key, KLT_U32, KLT_U32)
{
    unsigned char derived[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
    if (!DeriveKey(key, derived))
        return 0;
    std::string plain;
    // The sealed text is a complete document with header and current tag. Decrypt loads it without
    // a key, so a later change of tag does not matter.
    if (!SaveToBuffer(plain, nullptr, nullptr)) {
        sodium_memzero(derived, sizeof(derived));
        return 0;
    }
    const size_t nonce_len = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    // Nonce, ciphertext and authentication tag in a row: 100 bytes of text take 24 + 100 + 16 =
    // 140.
    std::vector<unsigned char> sealed(nonce_len + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    // Drawn afresh for each call, because a nonce must not repeat under the same key.
    randombytes_buf(sealed.data(), nonce_len);
    unsigned long long sealed_len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + nonce_len, &sealed_len,
                                               reinterpret_cast<const unsigned char *>(plain.data()), plain.size(),
                                               nullptr, 0, nullptr, sealed.data(), derived);
    sodium_memzero(derived, sizeof(derived));
    sodium_memzero(plain.data(), plain.size());

    const int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string text(sodium_base64_ENCODED_LEN(nonce_len + sealed_len, variant), '\0');
    sodium_bin2base64(text.data(), text.size(), sealed.data(), nonce_len + sealed_len, variant);
    // The computed length includes a terminator, which is cut off here: 140 bytes give 188
    // characters, not 189.
    text.resize(std::strlen(text.c_str()));

    // Built before Clear, so running out of memory leaves the children in place.
    KLT_Field *field = new (std::nothrow) KLT_Field(kSealedField, text.c_str());
    if (!field || !field->IsValid()) {
        delete field;
        return 0;
    }
    Clear();
    AddField(field);
    return 1;
}

int KLT_ConfigObj::Decrypt(const char *key, KLT_U32, KLT_U32)
{
    const KLT_Field *field = FirstPlainField(kSealedField);
    // Sealed form means exactly one field; an object holding anything beside it is refused.
    if (!field || !field->GetValue() || GetFieldCount() != 1)
        return 0;
    unsigned char derived[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
    if (!DeriveKey(key, derived))
        return 0;
    const char *text = field->GetValue();
    size_t text_len = std::strlen(text);
    // Four characters carry three bytes, and the extra 3 cover a remainder: 188 characters give
    // room for 144.
    std::vector<unsigned char> sealed(text_len / 4 * 3 + 3);
    size_t sealed_len = 0;
    const size_t nonce_len = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    int ok = 0;
    // With no characters to ignore and no end pointer, the whole value must be valid base64; a
    // stray space makes it fail.
    if (sodium_base642bin(sealed.data(), sealed.size(), text, text_len, nullptr, &sealed_len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) == 0 &&
        sealed_len >= nonce_len + crypto_aead_xchacha20poly1305_ietf_ABYTES) {
        // The length check above keeps this unsigned subtraction from wrapping.
        std::string plain(sealed_len - nonce_len - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
        unsigned long long plain_len = 0;
        if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char *>(plain.data()), &plain_len,
                                                       nullptr, sealed.data() + nonce_len, sealed_len - nonce_len,
                                                       nullptr, 0, sealed.data(), derived) == 0) {
            KLT_ConfigObj opened(static_cast<const char *>(nullptr));
            // Loads into a separate object, so text that authenticates but does not parse leaves
            // the sealed field in place.
            if (opened.LoadFromBuffer(plain.data(), static_cast<size_t>(plain_len), nullptr, nullptr)) {
                Clear();
                TakeChildrenFrom(opened);
                ok = 1;
            }
        }
        // Runs after a failed decryption or load as well, so the decrypted text does not linger in
        // freed memory.
        sodium_memzero(plain.data(), plain.size());
    }
    sodium_memzero(derived, sizeof(derived));
    return ok;
}
