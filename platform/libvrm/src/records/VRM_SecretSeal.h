// Sealing of secrets in configuration files: authenticated encryption (libsodium secretbox)
// with a per-user random key kept in a 0600 file. A sealed text reads "sealed:1:<base64>".
#pragma once

#include "KLT_Types.h"

#include <string>

// Seals a secret with the key of the file (created with a new random key when missing). An
// empty secret gives the empty text. 0 when the key cannot be read or created.
int VRM_SealSecret(const char *key_file, const char *secret, std::string *sealed);
// Opens a sealed text into buffer (cut to size). A text that is not sealed is taken as it
// stands. 0 when it is sealed but cannot be opened (other key, damaged).
int VRM_OpenSecret(const char *key_file, const char *text, char *buffer, KLT_U32 size);
// 1 when the text has the sealed form.
int VRM_IsSealed(const char *text);
