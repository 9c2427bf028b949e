// Local operating-system log-on through PAM, error texts and the SHA-256 signature text.
#include "KLT_OrvandiInterface.h"

#include <openssl/evp.h>
#include <security/pam_appl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Offset of PAM result codes among the error codes.
constexpr KLT_U32 PAM_CODE_BASE = 300000;

// PAM calls this back during authentication with its prompts. The data pointer is the password
// that KLT_LogonUser put in pam_conv, and a prompt that expects input, echoed or not, is answered
// with a copy of it.
int Conversation(int count, const pam_message **messages, pam_response **responses, void *data)
{
    // PAM releases the array and the reply strings with free(), so they must come from calloc and
    // strdup. Zeroed entries leave resp null for messages that need no answer.
    pam_response *r = static_cast<pam_response *>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!r)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF || messages[i]->msg_style == PAM_PROMPT_ECHO_ON)
            r[i].resp = ::strdup(static_cast<const char *>(data));
    }
    *responses = r;
    return PAM_SUCCESS;
}

} // namespace

int KLT_LogonUser(const char *user, const char *password, KLT_U32, KLT_U32 *error)
{
    if (!user || !password) {
        if (error)
            *error = PAM_CODE_BASE + PAM_AUTH_ERR;
        return 0;
    }
    pam_conv conv{Conversation, const_cast<char *>(password)};
    pam_handle_t *handle = nullptr;
    int r = ::pam_start("login", user, &conv, &handle);
    if (r == PAM_SUCCESS)
        r = ::pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    // The account check runs only after the password was accepted, so an expired account still
    // fails here.
    if (r == PAM_SUCCESS)
        r = ::pam_acct_mgmt(handle, 0);
    if (handle)
        ::pam_end(handle, r);
    if (r != PAM_SUCCESS) {
        if (error)
            *error = PAM_CODE_BASE + static_cast<KLT_U32>(r);
        return 0;
    }
    return 1;
}

int KLT_GetErrorDescr(KLT_U32 error, char *buffer, KLT_U32 size)
{
    if (!buffer || size == 0)
        return 0;
    // Codes 300000 to 300999 go to PAM with the base taken off, so 300007 is looked up as 7; other
    // codes are read as errno values.
    const char *text = error >= PAM_CODE_BASE && error < PAM_CODE_BASE + 1000
                           ? ::pam_strerror(nullptr, static_cast<int>(error - PAM_CODE_BASE))
                           : std::strerror(static_cast<int>(error));
    std::snprintf(buffer, size, "%s", text ? text : "unknown error");
    return 1;
}

int KLT_CalcSigSHA256(const void *data, KLT_U32 size, char *buffer, KLT_U32 buffer_size)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // SHA-256 gives 32 bytes, hence 64 hex digits and a terminator: 65 characters.
    if (!buffer || buffer_size < 65 || !EVP_Digest(data, size, md, &n, EVP_sha256(), nullptr))
        return 0;
    // Each step writes two digits and a terminator that the next step overwrites; the last one
    // lands at index 64.
    for (unsigned int i = 0; i < n; ++i)
        std::snprintf(buffer + 2 * i, 3, "%02x", md[i]);
    return 1;
}
