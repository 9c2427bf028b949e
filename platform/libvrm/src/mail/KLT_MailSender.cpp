/*
 * Sends one mail at a time over SMTP through libcurl, which is opened at run time instead of being
 * linked. Send checks the addresses and the server, fetches the shared table of libcurl functions,
 * builds the whole message in memory and lets libcurl pull it through a read callback. Message
 * parts are base64 encoded, so neither line lengths nor binary data can upset the transfer. The
 * function table is shared by the process behind a mutex, while each send has its own curl handle.
 * A separate function fills the settings from the user configuration.
 */
#include "KLT_MailSender.h"

#include "VRM_ConfigUser.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

namespace {

const char kCurlLibrary[] = "libcurl.so.4";

// The libcurl functions the sender calls. The library is loaded at the first send rather than
// linked, so that programs which never send mail do not map it and the many libraries it needs.
struct CurlApi
{
    std::string error; // why the library cannot be used; empty when it can
    // The types come from the curl header through decltype, so they follow its declarations
    // without creating a link dependency.
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

std::unique_ptr<CurlApi> LoadCurl(const std::string &soname)
{
    auto api = std::make_unique<CurlApi>();
    // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a send, and
    // RTLD_LOCAL keeps the library's symbols from satisfying those of libraries loaded later.
    void *lib = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *why = dlerror();
        api->error = "cannot load the mail library (" + soname + "): " + (why ? why : "unknown error");
        return api;
    }
    const char *missing = nullptr;
    auto resolve = [&](auto &fn, const char *name) {
        // Once one name is missing the remaining lookups are skipped, so the error names the first
        // function that was not found.
        if (!missing && !(fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name))))
            missing = name;
    };
    resolve(api->global_init, "curl_global_init");
    resolve(api->easy_init, "curl_easy_init");
    resolve(api->easy_setopt, "curl_easy_setopt");
    resolve(api->easy_perform, "curl_easy_perform");
    resolve(api->easy_cleanup, "curl_easy_cleanup");
    resolve(api->easy_strerror, "curl_easy_strerror");
    resolve(api->slist_append, "curl_slist_append");
    resolve(api->slist_free_all, "curl_slist_free_all");
    if (missing) {
        api->error = "the mail library (" + soname + ") lacks " + missing;
        dlclose(lib);
        return api;
    }
    // libcurl needs this before any handle is created. Curl calls LoadCurl with its mutex held, so
    // two first sends cannot run it at the same time.
    const CURLcode rc = api->global_init(CURL_GLOBAL_DEFAULT);
    if (rc != CURLE_OK)
        api->error = "cannot start the mail library (" + soname + "): " + api->easy_strerror(rc);
    return api; // the library stays loaded for the life of the process
}

// The library of that name, loaded and initialised once per process.
const CurlApi &Curl(const std::string &soname)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<CurlApi>> loaded;
    std::lock_guard<std::mutex> lock(mutex);
    // A new name gets an empty slot that is filled below. A failed load is kept too, so later
    // sends get the same error without another attempt. Entries are never removed, so the returned
    // reference stays valid after the lock is released.
    std::unique_ptr<CurlApi> &api = loaded[soname];
    if (!api)
        api = LoadCurl(soname);
    return *api;
}

bool HasLineBreakOrControl(const std::string &text)
{
    // Reading bytes as unsigned keeps those of UTF-8 text, 0x80 and above, from turning negative
    // and passing for controls.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// Turns each three bytes into four digits, filling a short last group with '='. "Hi" is 0x48 0x69,
// which gives the indexes 18, 6 and 36 and so "SGk=". Empty data gives an empty string, even with
// wrap set.
std::string Base64(const std::string &data, bool wrap)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(data.size() * 4 / 3 + data.size() / 57 * 2 + 8);
    size_t line = 0;
    for (size_t i = 0; i < data.size(); i += 3) {
        const unsigned b0 = static_cast<unsigned char>(data[i]);
        const unsigned b1 = i + 1 < data.size() ? static_cast<unsigned char>(data[i + 1]) : 0;
        const unsigned b2 = i + 2 < data.size() ? static_cast<unsigned char>(data[i + 2]) : 0;
        out += kDigits[b0 >> 2];
        out += kDigits[((b0 & 3) << 4) | (b1 >> 4)];
        out += i + 1 < data.size() ? kDigits[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        out += i + 2 < data.size() ? kDigits[b2 & 63] : '=';
        // 57 input bytes make 19 groups of four digits, which is a full line of 76.
        if (wrap && (line += 4) >= 76) {
            out += "\r\n";
            line = 0;
        }
    }
    // Ends a partly filled last line. After a full line the count is back at 0, so no empty line
    // is added.
    if (wrap && line)
        out += "\r\n";
    return out;
}

// A header text: plain when printable ASCII, else RFC 2047 encoded words of UTF-8.
std::string HeaderText(const std::string &text)
{
    bool plain = true;
    for (unsigned char c : text)
        plain = plain && c >= 0x20 && c < 0x7F;
    if (plain)
        return text;
    std::string clean;
    // Any control character sends the text down this path, where it becomes a space before
    // encoding. A line break in a subject therefore cannot start a new header.
    for (unsigned char c : text)
        clean += c < 0x20 || c == 0x7F ? ' ' : static_cast<char>(c);
    return "=?UTF-8?B?" + Base64(clean, false) + "?=";
}

// A quoted attachment file name without quotes, backslashes or controls.
std::string SafeFileName(const std::string &name)
{
    std::string out;
    for (unsigned char c : name)
        out += c < 0x20 || c == 0x7F || c == '"' || c == '\\' || c == '/' ? '_' : static_cast<char>(c);
    return out.empty() ? "attachment" : out;
}

// Lines of a text body end with CRLF, as SMTP requires.
std::string CrLf(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 40);
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a bare line feed gains a carriage return, so "a\nb\r\n" becomes "a\r\nb\r\n" and
        // existing CRLF pairs are not doubled.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

struct Upload
{
    // Not owned: the string must stay alive and unchanged until the transfer ends.
    const std::string *data;
    size_t pos = 0;
};

// libcurl calls this repeatedly for the next piece of the message. It copies what fits into the
// buffer and moves pos on; once everything is handed over it returns 0, which libcurl takes as the
// end of the data.
size_t ReadUpload(char *buffer, size_t size, size_t count, void *user)
{
    auto *up = static_cast<Upload *>(user);
    size_t n = std::min(size * count, up->data->size() - up->pos);
    std::memcpy(buffer, up->data->data() + up->pos, n);
    up->pos += n;
    return n;
}

// libcurl calls this during the transfer and aborts when the result is not zero, which is how
// another thread can cancel a running send. Without a stop flag it never aborts.
int Progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *stop = static_cast<const std::atomic<bool> *>(user);
    return stop && stop->load() ? 1 : 0;
}

} // namespace

// Returns 0 and leaves the settings untouched when mail is disabled or no server is set. On
// success only the fields assigned here change, so a caFile set earlier survives.
int KLT_MailSettingsFromConfig(VRM_ConfigUser *user, KLT_MailSettings *settings)
{
    if (!user || !settings || !user->GetEnableEmail() || !*user->GetEmailServer())
        return 0;
    settings->server = user->GetEmailServer();
    // A port of 0 counts as not set and becomes 25.
    settings->port = user->GetEmailServerPort() ? user->GetEmailServerPort() : 25;
    settings->from = user->GetEmailAddress();
    settings->login = user->GetEmailLogin();
    settings->account = user->GetEmailAccount();
    settings->password = user->GetEmailPassword();
    settings->implicitTls = user->GetEmailSecureConnect();
    return 1;
}

// A plain syntax check, not full address parsing: exactly one '@' with text on both sides, and at
// most 254 bytes.
int KLT_IsMailAddress(const char *text)
{
    if (!text || !*text || std::strlen(text) > 254)
        return 0;
    const char *at = std::strchr(text, '@');
    if (!at || at == text || !at[1] || std::strchr(at + 1, '@'))
        return 0;
    // Addresses are placed between angle brackets in the headers and the envelope, so brackets,
    // spaces and line breaks must not get through. Bytes from 0x80 up are accepted.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        if (*p <= 0x20 || *p == 0x7F || std::strchr("<>()[]\\,;:\"", *p))
            return 0;
    return 1;
}

// Expects addresses that have passed KLT_IsMailAddress, since both go into the headers as they
// are; Send checks them first.
std::string KLT_MailSender::BuildMessage(const char *to, const char *subject, const std::string &body,
                                         const char *content_type,
                                         const std::vector<KLT_MailAttachment> &attachments) const
{
    char date[64];
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The time is broken down in UTC to match the fixed +0000 in the format.
    gmtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    std::string m;
    m += "Date: " + std::string(date) + "\r\n";
    m += "From: <" + m_settings.from + ">\r\n";
    m += "To: <" + std::string(to) + ">\r\n";
    m += "Subject: " + HeaderText(subject ? subject : "") + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    const std::string type = std::string(content_type && *content_type ? content_type : "text/plain") +
                             "; charset=UTF-8";
    if (attachments.empty()) {
        m += "Content-Type: " + type + "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
        m += Base64(CrLf(body), true);
        return m;
    }
    // A fixed boundary is enough because the base64 alphabet has neither '-' nor '_', so no
    // encoded part can contain it.
    const std::string boundary = "=_orvandi_part_boundary_7f3a9c";
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    m += "--" + boundary + "\r\nContent-Type: " + type + "\r\nContent-Transfer-Encoding: base64\r\n\r\n";
    m += Base64(CrLf(body), true);
    for (const KLT_MailAttachment &a : attachments) {
        const std::string name = SafeFileName(a.name);
        m += "--" + boundary + "\r\n";
        m += "Content-Type: " + (a.contentType.empty() ? std::string("application/octet-stream") : a.contentType) +
             "; name=\"" + name + "\"\r\n";
        m += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
        m += "Content-Transfer-Encoding: base64\r\n\r\n";
        // Attachment bytes skip CrLf, which would corrupt binary files. Wrapped base64 ends with
        // CRLF, so the next boundary starts on its own line.
        m += Base64(a.data, true);
    }
    m += "--" + boundary + "--\r\n";
    return m;
}

// Returns 1 when libcurl reports success, else 0 with the reason in error if that is given. It
// blocks until the transfer ends.
int KLT_MailSender::Send(const char *to, const char *subject, const std::string &body, const char *content_type,
                         const std::vector<KLT_MailAttachment> &attachments, std::string *error)
{
    auto fail = [&](const std::string &why) {
        if (error)
            *error = why;
        return 0;
    };
    if (!KLT_IsMailAddress(to))
        return fail("invalid recipient address");
    if (!KLT_IsMailAddress(m_settings.from.c_str()))
        return fail("invalid sender address");
    // The server name is pasted into a URL, where these characters would change its meaning: in
    // "a@b" the part before '@' would be read as a user name and b as the host.
    if (m_settings.server.empty() || HasLineBreakOrControl(m_settings.server) ||
        m_settings.server.find_first_of("/@?#") != std::string::npos)
        return fail("invalid mail server");
    const CurlApi &api = Curl(m_library.empty() ? kCurlLibrary : m_library);
    if (!api.error.empty())
        return fail(api.error);
    CURL *curl = api.easy_init();
    if (!curl)
        return fail("cannot start the mail transfer");
    const std::string message = BuildMessage(to, subject, body, content_type, attachments);
    const std::string url = std::string(m_settings.implicitTls ? "smtps://" : "smtp://") + m_settings.server + ":" +
                            std::to_string(m_settings.port);
    const std::string from = "<" + m_settings.from + ">";
    const std::string rcpt = "<" + std::string(to) + ">";
    curl_slist *recipients = api.slist_append(nullptr, rcpt.c_str());
    Upload upload{&message};
    char curl_error[CURL_ERROR_SIZE] = {};
    api.easy_setopt(curl, CURLOPT_URL, url.c_str());
    api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    api.easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    api.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_settings.caFile.empty())
        api.easy_setopt(curl, CURLOPT_CAINFO, m_settings.caFile.c_str());
    if (m_settings.login) {
        api.easy_setopt(curl, CURLOPT_USERNAME, m_settings.account.c_str());
        api.easy_setopt(curl, CURLOPT_PASSWORD, m_settings.password.c_str());
    }
    api.easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    api.easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    api.easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
    api.easy_setopt(curl, CURLOPT_READDATA, &upload);
    api.easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // setopt is variadic, so the value must have exactly the type libcurl reads, hence this cast
    // and the L suffixes.
    api.easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    // Keeps libcurl from using signals for timeouts, which would be unsafe in a program with
    // several threads. The two limits below are in seconds, the second covering the whole
    // transfer.
    api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    api.easy_setopt(curl, CURLOPT_TIMEOUT, 300L);
    api.easy_setopt(curl, CURLOPT_ERRORBUFFER, curl_error);
    // Progress callbacks are off by default, and without this line the stop flag would not be
    // looked at.
    api.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    api.easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool> *>(m_stop));
    const CURLcode rc = api.easy_perform(curl);
    // libcurl does not copy the recipient list, so it can be freed only after the transfer.
    api.slist_free_all(recipients);
    api.easy_cleanup(curl);
    // The buffer usually holds more detail than the code's general text, which serves when it was
    // left empty.
    if (rc != CURLE_OK)
        return fail(curl_error[0] ? curl_error : api.easy_strerror(rc));
    return 1;
}
