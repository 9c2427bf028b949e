// Sends one e-mail message through an SMTP server with libcurl, which is loaded at the first
// send. TLS is always required: the server is reached with implicit TLS ("secure connect") or
// upgraded with STARTTLS, and its certificate is verified. The log-in password is used only for
// the SMTP log-in; no message of this class carries it.
//
//   KLT_MailSettings settings;
//   KLT_MailSettingsFromConfig(user, &settings);
//   KLT_MailSender mail(settings);
//   mail.Send("ops@example.org", "Subject", "text", "text/plain", {}, &error);
#pragma once

#include "KLT_Types.h"

#include <atomic>
#include <string>
#include <vector>

class VRM_ConfigUser;

struct KLT_MailSettings
{
    std::string server;
    KLT_U16 port = 25;
    std::string from;      // sender address
    int login = 0;         // log in with account and password
    std::string account;
    std::string password;
    int implicitTls = 0;   // TLS from the first byte (else STARTTLS, required)
    std::string caFile;    // extra trusted certificates (PEM); empty: the system's
};

struct KLT_MailAttachment
{
    std::string name;        // file name shown to the recipient
    std::string contentType; // "text/html", "application/pdf", ...
    std::string data;
};

// The user configuration's mail server settings; 0 when e-mail is off or no server is set.
int KLT_MailSettingsFromConfig(VRM_ConfigUser *user, KLT_MailSettings *settings);

// 1 when the text is one plain address (local@domain, no blanks, controls or brackets).
int KLT_IsMailAddress(const char *text);

class KLT_MailSender
{
public:
    explicit KLT_MailSender(const KLT_MailSettings &settings) : m_settings(settings) {}

    // A stop flag that ends a transfer in progress (optional).
    void SetStopFlag(const std::atomic<bool> *stop) { m_stop = stop; }

    // The libcurl to load when the first message is sent ("libcurl.so.4"); tests name another.
    void SetLibrary(const std::string &soname) { m_library = soname; }

    // Sends the message; 0 with a reason in *error (no secret in it, and a library that cannot
    // be loaded is one).
    int Send(const char *to, const char *subject, const std::string &body, const char *content_type,
             const std::vector<KLT_MailAttachment> &attachments, std::string *error);

    // The message text as sent (headers, body, attachments in base64), for tests.
    std::string BuildMessage(const char *to, const char *subject, const std::string &body, const char *content_type,
                             const std::vector<KLT_MailAttachment> &attachments) const;

private:
    KLT_MailSettings m_settings;
    const std::atomic<bool> *m_stop = nullptr;
    std::string m_library;
};
