// Small text tools shared by the writers and the GUI: shortening for tables and titles, token
// reading with a running position, and names made safe as one component of a file name.
#pragma once

#include "KLT_Types.h"

// Shortens `text` to at most `max_chars` characters (UTF-8 code points) into `buffer`: a longer
// text keeps its start and end around "...". Returns the number of bytes written; 0 and an empty
// buffer when `size` is 0 or `text` is null. The result is always terminated and never cut inside
// a character.
KLT_U32 KLT_BuildShortName(const char *text, KLT_U32 max_chars, char *buffer, KLT_U32 size);

// Reads the next blank-separated token (blanks: space, tab, line feed, carriage return) of
// `text` from `*pos` into `token` and moves `*pos` past it. Returns 1 with a token, 0 at the end
// of the text or when the token does not fit `size` (the token is then skipped and `token` empty).
int KLT_GetToken1(const char *text, KLT_U32 *pos, char *token, KLT_U32 size);
// The same with `delimiter` as the only separator; empty tokens between two delimiters count.
// Blanks around a token are removed.
int KLT_GetToken2(const char *text, KLT_U32 *pos, char delimiter, char *token, KLT_U32 size);

// Reads the next token of `text` from `*pos` into `token`: tokens are separated by runs of any
// of the characters in `separators` (no empty tokens). Moves `*pos` past the token. Returns 1
// with a token, 0 at the end of the text; a token that does not fit `size` is skipped whole and
// gives -1 with `token` empty, so a caller may go on with the next one.
int KLT_GetToken3(const char *text, KLT_U32 *pos, char *token, KLT_U32 size, const char *separators);

// 1 when `name` is a non-empty text usable as a file name that holds none of the characters
// \ / . : * ? < > " (the set that profile names refuse) and no control character; 0 otherwise.
int KLT_ValidateFileName(const char *name);

// Makes `name` (a text of at most `size` bytes, terminated) usable as one component of a file
// name, in place: "/", control characters (C0, DEL and C1), the Unicode line ends, the
// bidirectional formatting and invisible format characters (KLT_OutputFormat.h) and the
// characters \ : * ? " < > | become "_", a leading "-" or blanks are replaced, trailing blanks
// and points removed; "", "." and ".." become "_". Returns 1 when the name was already safe, 0
// when it was changed.
int KLT_NormalizeFileName(char *name, KLT_U32 size);

// A version text "major.minor.patch" as one comparable number: major × 1,000,000 + minor × 1,000
// + patch. Missing parts count 0; reading stops at the first character that is neither a digit
// nor a point; minor and patch above 999 count 999, major above 4293 counts 4293. 0 for null.
KLT_U32 KLT_GetAbsVersion(const char *version);
