/*
 * Opens ODBC connections, works out which database server is behind them, and runs transactions
 * and statements there. The handles and the transaction flag sit in a KLT_SqlConnection held by
 * shared_ptr, so copies of an interface object work on one connection. Both ways of connecting
 * build a new connection, store it in m_connection once the driver accepts it, and end in
 * FinishConnect, which reads the server's names and checks a PostgreSQL encoding. That step also
 * sets the sqlite flag on which transactions and busy retries depend. Separate helpers encode text
 * that is not valid UTF-8 and mask secrets in error messages.
 */
#include "KLT_SqlInterface.h"

#include "KLT_Report.h"
#include "KLT_SqlConnection.h"
#include "KLT_SqlStatement.h"
#include "KLT_Text.h"

#include <cctype>
#include <cstring>
#include <new>

namespace {

const char *const kSource = "platform/libkbase/KLT_SqlInterface";

// Tries the word at every position of the text, ignoring case. The test of p[i] ends the inner
// loop at the end of the text, so a word longer than what is left cannot read past the terminator.
bool ContainsNoCase(const char *text, const char *word)
{
    size_t n = std::strlen(word);
    for (const char *p = text; *p; ++p) {
        size_t i = 0;
        while (i < n && p[i] && std::tolower(static_cast<unsigned char>(p[i])) == std::tolower(static_cast<unsigned char>(word[i])))
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

} // namespace

// ---- connection -------------------------------------------------------------------------

KLT_SqlConnection::~KLT_SqlConnection()
{
    // The writes go through a volatile pointer because the compiler could otherwise drop them as
    // dead stores just before the strings are destroyed.
    for (std::string *text : {&source, &user, &password}) {
        volatile char *p = text->data();
        for (size_t i = 0; i < text->size(); ++i)
            p[i] = 0;
    }
    // Statement handles belong to the connection handle, so they are freed while it is still
    // connected. After SQLDisconnect they would no longer be valid to free.
    DeleteStatements();
    if (dbc != SQL_NULL_HDBC) {
        if (connected) {
            // ODBC refuses to disconnect while a transaction is open, so unfinished work is rolled
            // back first.
            if (inTransaction)
                SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
            SQLDisconnect(dbc);
        }
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    // The environment goes last, as it cannot be freed while a connection handle allocated from it
    // exists.
    if (env != SQL_NULL_HENV)
        SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// Each handle goes straight into its member, so after a failure part way the destructor frees
// whatever was allocated.
int KLT_SqlConnection::Allocate()
{
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        return 0;
    // The ODBC version must be set before a connection handle can be allocated from the
    // environment.
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
        return 0;
    return SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)) ? 1 : 0;
}

void KLT_SqlConnection::DeleteStatements()
{
    // The list holds bare pointers, so the statements are deleted here and Clear then removes the
    // items. A second call finds an empty list.
    for (auto *it = statements.GetHead(); it; it = it->next)
        delete it->GetValue();
    statements.Clear();
}

// Execution loops call this after a failure and repeat the call while it returns 1. It reads only
// the first diagnostic record, and must run before another ODBC call on the same handle replaces
// the records.
int KLT_SqlConnection::RetryWhenBusy(SQLSMALLINT handle_type, SQLHANDLE handle)
{
    if (!sqlite || !handle)
        return 0;
    SQLCHAR state[8] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[512] = {};
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(handle_type, handle, 1, state, &native, text, sizeof text, &len)))
        return 0;
    // SQLITE_BUSY (5) and SQLITE_LOCKED (6), as the SQLite driver passes them on.
    if (native != 5 && native != 6 && !std::strstr(reinterpret_cast<char *>(text), "database is locked"))
        return 0;
    // Without a hook the answer is 1 for each busy failure, so the caller goes on until the lock
    // is free. With a hook, its false result ends the loop and the busy error becomes the result.
    return !busyHook || busyHook() ? 1 : 0;
}

std::string KLT_SqlDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle)
{
    std::string out;
    if (!handle)
        return out;
    // ODBC numbers diagnostic records from 1. The loop ends at the first number without a record,
    // and after 31 records at the latest.
    for (SQLSMALLINT i = 1; i < 32; ++i) {
        SQLCHAR state[8] = {};
        SQLINTEGER native = 0;
        SQLCHAR text[2048] = {};
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQLGetDiagRec(handle_type, handle, i, state, &native, text, sizeof text, &len);
        if (!SQL_SUCCEEDED(rc))
            break;
        if (!out.empty())
            out += '\n';
        out += '[';
        out += reinterpret_cast<char *>(state);
        out += "] ";
        out += reinterpret_cast<char *>(text);
    }
    return out;
}

// ---- helpers ----------------------------------------------------------------------------

KLT_U32 KLT_GetSqlServerType(const char *name)
{
    // Works on the DBMS name the driver reports, so "Microsoft SQL Server" gives
    // KLT_SQL_SERVER_MSSQL. A null, empty or unknown name gives KLT_SQL_SERVER_OTHER.
    if (!name)
        return KLT_SQL_SERVER_OTHER;
    if (ContainsNoCase(name, "SQL Server"))
        return KLT_SQL_SERVER_MSSQL;
    if (ContainsNoCase(name, "MySQL") || ContainsNoCase(name, "MariaDB"))
        return KLT_SQL_SERVER_MYSQL;
    if (ContainsNoCase(name, "SQLite"))
        return KLT_SQL_SERVER_SQLITE;
    if (ContainsNoCase(name, "PostgreSQL"))
        return KLT_SQL_SERVER_POSTGRESQL;
    return KLT_SQL_SERVER_OTHER;
}

// Accepts 1 to 128 ASCII letters, digits and underscores, not starting with a digit: "t_1" passes,
// while "1t", "a-b" and an empty name do not.
int KLT_IsSqlIdentifier(const char *name)
{
    if (!name || !*name || std::isdigit(static_cast<unsigned char>(name[0])))
        return 0;
    size_t n = 0;
    for (const char *p = name; *p; ++p, ++n) {
        unsigned char c = static_cast<unsigned char>(*p);
        // Bytes from 0x80 up are refused before isalnum is asked, since its answer for them
        // depends on the locale. At the 129th character n is 128 and the name is refused as too
        // long.
        if (c >= 0x80 || !(std::isalnum(c) || c == '_') || n >= 128)
            return 0;
    }
    return 1;
}

namespace {

// First byte of an escaped text. A text that itself begins with this byte is escaped too, so that
// decoding can tell the two apart.
constexpr char kEscapeMark = '\x01';

// 1 when the text is stored as it is.
bool IsPlainText(const char *text, size_t n)
{
    if (n > 0 && text[0] == kEscapeMark)
        return false;
    for (size_t i = 0; i < n;) {
        size_t len = KLT_Utf8Decode(text + i, n - i);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

} // namespace

// Valid UTF-8 without a leading mark is returned unchanged. Otherwise each byte is treated as a
// code point from 1 to 255 and written as UTF-8 after the mark, so the result is valid UTF-8 and
// KLT_SqlDecodeText can restore the bytes. A null text gives an empty string.
std::string KLT_SqlEncodeText(const char *text)
{
    if (!text)
        return std::string();
    size_t n = std::strlen(text);
    if (IsPlainText(text, n))
        return std::string(text, n);
    std::string out(1, kEscapeMark);
    // At most two bytes for each input byte, plus the mark.
    out.reserve(n * 2 + 1);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // The byte 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29), which is the UTF-8
            // form of code point 0xE9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Reverses KLT_SqlEncodeText and returns the input unchanged when it cannot have come from the
// escaping branch. The stored bytes 01 C3 A9 give the single byte E9.
std::string KLT_SqlDecodeText(const std::string &stored)
{
    if (stored.empty() || stored[0] != kEscapeMark)
        return stored;
    std::string bytes;
    bytes.reserve(stored.size());
    for (size_t i = 1; i < stored.size();) {
        KLT_U32 cp = 0;
        size_t len = KLT_Utf8Decode(stored.data() + i, stored.size() - i, &cp);
        // The encoder writes code points 1 to 255 only: a byte is never larger, and a zero would
        // have ended its input.
        if (len == 0 || cp > 0xFF || cp == 0)
            return stored; // not the escaped form
        bytes += static_cast<char>(cp);
        i += len;
    }
    // Only a text that the encoder would escape: anything else was stored as it is.
    if (IsPlainText(bytes.data(), bytes.size()))
        return stored;
    return bytes;
}

// Replaces each occurrence of the secret in place. An empty secret is skipped, since it would
// match at every position.
void KLT_HideSqlSecret(std::string *text, const char *secret)
{
    if (!text || !secret || !*secret)
        return;
    size_t n = std::strlen(secret);
    // The search goes on after the four asterisks. Starting again at the same place would never
    // end for a secret such as "*", which the replacement itself contains.
    for (size_t at = text->find(secret); at != std::string::npos; at = text->find(secret, at + 4))
        text->replace(at, n, "****");
}

// ---- interface --------------------------------------------------------------------------

KLT_SqlInterface::KLT_SqlInterface() { m_nValid = 1; }

// A copy shares the connection through the shared_ptr, so a transaction begun through one object
// is also open for the other.
KLT_SqlInterface::KLT_SqlInterface(const KLT_SqlInterface &other) = default;
KLT_SqlInterface &KLT_SqlInterface::operator=(const KLT_SqlInterface &other) = default;

KLT_SqlInterface::~KLT_SqlInterface() = default;

void KLT_SqlInterface::SetDriverName(const char *text) { KLT_StrCopy(m_driverName, text, sizeof m_driverName); }
void KLT_SqlInterface::SetDbmsName(const char *text) { KLT_StrCopy(m_dbmsName, text, sizeof m_dbmsName); }
void KLT_SqlInterface::SetDbmsVersion(const char *text) { KLT_StrCopy(m_dbmsVersion, text, sizeof m_dbmsVersion); }

// Drops the current connection first, so after a failure the object is left unconnected. Null
// arguments are passed to the driver as empty strings. The new connection is kept local until the
// driver accepts it; on failure its destructor frees the handles.
int KLT_SqlInterface::Connect(const char *source, const char *user, const char *password, char *error, KLT_U32 size)
{
    Disconnect();
    if (error && size)
        error[0] = 0;
    auto conn = std::shared_ptr<KLT_SqlConnection>(new (std::nothrow) KLT_SqlConnection());
    if (!conn || !conn->Allocate()) {
        m_lastError = "Cannot allocate the ODBC connection handles.";
        return FinishConnect(0, password, error, size);
    }
    auto text = [](const char *s) { return reinterpret_cast<SQLCHAR *>(const_cast<char *>(s ? s : "")); };
    SQLRETURN rc = SQLConnect(conn->dbc, text(source), SQL_NTS, text(user), SQL_NTS, text(password), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        m_lastError = KLT_SqlDiagnostics(SQL_HANDLE_DBC, conn->dbc);
        return FinishConnect(0, password, error, size);
    }
    conn->connected = true;
    // Kept so that ConnectLike can open a second connection with the same data.
    conn->source = source ? source : "";
    conn->user = user ? user : "";
    conn->password = password ? password : "";
    m_connection = std::move(conn);
    return FinishConnect(1, password, error, size);
}

// Like Connect, but with a full connection string. The secret is not sent separately: it is used
// to mask error texts and is kept for ConnectLike.
int KLT_SqlInterface::ConnectString(const char *connection, const char *secret, char *error, KLT_U32 size)
{
    Disconnect();
    if (error && size)
        error[0] = 0;
    auto conn = std::shared_ptr<KLT_SqlConnection>(new (std::nothrow) KLT_SqlConnection());
    if (!conn || !conn->Allocate()) {
        m_lastError = "Cannot allocate the ODBC connection handles.";
        return FinishConnect(0, secret, error, size);
    }
    SQLCHAR out[1024];
    SQLSMALLINT out_len = 0;
    // SQL_DRIVER_NOPROMPT makes the driver fail instead of showing a dialog when the string lacks
    // something. The completed string in out is not used; the caller's own string is the one kept.
    SQLRETURN rc = SQLDriverConnect(conn->dbc, nullptr, reinterpret_cast<SQLCHAR *>(const_cast<char *>(connection ? connection : "")),
                                    SQL_NTS, out, sizeof out, &out_len, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        m_lastError = KLT_SqlDiagnostics(SQL_HANDLE_DBC, conn->dbc);
        return FinishConnect(0, secret, error, size);
    }
    conn->connected = true;
    conn->byString = true;
    conn->source = connection ? connection : "";
    conn->password = secret ? secret : "";
    m_connection = std::move(conn);
    return FinishConnect(1, secret, error, size);
}

// Common end of both ways of connecting. On failure it masks the secret in m_lastError before
// copying the text to the caller's buffer. On success m_connection must already be set, because
// the server is queried through it.
int KLT_SqlInterface::FinishConnect(int ok, const char *secret, char *error, KLT_U32 size)
{
    if (!ok) {
        if (m_lastError.empty())
            m_lastError = "The ODBC driver gave no message.";
        KLT_HideSqlSecret(&m_lastError, secret);
        if (error && size)
            KLT_StrCopy(error, m_lastError.c_str(), size);
        return 0;
    }
    m_lastError.clear();
    // Must come before the encoding check, which depends on m_serverType.
    ReadServerInfo();
    std::string why = CheckServerEncoding();
    if (!why.empty()) {
        // Disconnect leaves m_lastError alone, and the reason is set after it. The nested call
        // then takes the failure branch, so it goes only one level deep.
        Disconnect();
        m_lastError = why;
        return FinishConnect(0, secret, error, size);
    }
    return 1;
}

// Returns an empty string when the database can be used, else the reason it cannot. The local
// statement shares the connection and is gone on return, so it does not keep the connection alive
// when FinishConnect then disconnects.
std::string KLT_SqlInterface::CheckServerEncoding()
{
    if (m_serverType != KLT_SQL_SERVER_POSTGRESQL)
        return std::string();
    // A PostgreSQL database keeps texts in its own encoding: one other than UTF-8 refuses
    // some file names and texts (or, as SQL_ASCII, keeps bytes unchecked).
    KLT_SqlStatement st(this);
    std::string encoding;
    if (!st.Prepare("SHOW server_encoding") || !st.Execute() || st.Fetch() != 1 || !st.GetText(1, &encoding))
        return "Cannot read the encoding of the PostgreSQL database: " + st.GetErrorText();
    if (encoding == "UTF8")
        return std::string();
    return "The PostgreSQL database uses the encoding " + encoding +
           "; a reports database must be created with ENCODING 'UTF8' (for example CREATE DATABASE reports "
           "ENCODING 'UTF8' TEMPLATE template0).";
}

// Opens a separate connection with the data stored in the other object's connection. It shares
// neither the transaction nor the busy hook with the first one.
int KLT_SqlInterface::ConnectLike(const KLT_SqlInterface &other, char *error, KLT_U32 size)
{
    // Copies: Connect replaces this object's connection, which may be the other's.
    std::shared_ptr<KLT_SqlConnection> conn = other.m_connection;
    // The local shared_ptr also keeps the stored strings alive: the c_str() pointers passed below
    // would dangle if Disconnect released the last owner, whose destructor wipes them.
    if (!conn || !conn->connected) {
        Disconnect();
        m_lastError = "Not connected.";
        if (error && size)
            KLT_StrCopy(error, m_lastError.c_str(), size);
        return 0;
    }
    if (conn->byString)
        return ConnectString(conn->source.c_str(), conn->password.c_str(), error, size);
    // The qualified name calls this class's own Connect, whatever a derived class may define.
    return KLT_SqlInterface::Connect(conn->source.c_str(), conn->user.c_str(), conn->password.c_str(), error, size);
}

// Gives up only this object's share. The database connection closes when the last copy or
// statement that holds it is gone.
void KLT_SqlInterface::Disconnect()
{
    m_connection.reset();
    m_driverName[0] = m_dbmsName[0] = m_dbmsVersion[0] = 0;
    m_serverType = KLT_SQL_SERVER_OTHER;
}

// Also covers the case of no connection object, so callers may use m_connection freely after a
// result of 1.
int KLT_SqlInterface::IsConnected() const { return m_connection && m_connection->connected ? 1 : 0; }

void *KLT_SqlInterface::GetConnectionHandle() const { return IsConnected() ? m_connection->dbc : nullptr; }

void KLT_SqlInterface::ReadServerInfo()
{
    // The buffer is emptied first, so a query that fails leaves an empty name and not an old one.
    // An empty DBMS name then leads to KLT_SQL_SERVER_OTHER.
    auto info = [this](SQLUSMALLINT what, char *buffer, size_t size) {
        buffer[0] = 0;
        SQLCHAR text[512] = {};
        SQLSMALLINT len = 0;
        if (SQL_SUCCEEDED(SQLGetInfo(m_connection->dbc, what, text, sizeof text, &len)))
            KLT_StrCopy(buffer, reinterpret_cast<char *>(text), size);
    };
    info(SQL_DRIVER_NAME, m_driverName, sizeof m_driverName);
    info(SQL_DBMS_NAME, m_dbmsName, sizeof m_dbmsName);
    info(SQL_DBMS_VER, m_dbmsVersion, sizeof m_dbmsVersion);
    m_serverType = KLT_GetSqlServerType(m_dbmsName);
    m_connection->sqlite = m_serverType == KLT_SQL_SERVER_SQLITE;
}

// ---- transactions -----------------------------------------------------------------------

int KLT_SqlInterface::BeginTransaction()
{
    // Transactions do not nest: a second begin returns 0 and leaves the open one as it is.
    if (!IsConnected() || m_connection->inTransaction)
        return 0;
    if (m_connection->sqlite) {
        // Takes the write lock at once: a deferred transaction would take it at its first write
        // and could then fail where another program's transaction holds it.
        if (!ExecuteDirect("BEGIN IMMEDIATE"))
            return 0;
        m_connection->inTransaction = true;
        return 1;
    }
    // ODBC has no begin call. With auto-commit off, the next statement opens the transaction, and
    // it lasts until SQLEndTran.
    SQLRETURN rc = SQLSetConnectAttr(m_connection->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    if (!SQL_SUCCEEDED(rc)) {
        m_lastError = KLT_SqlDiagnostics(SQL_HANDLE_DBC, m_connection->dbc);
        if (m_reportErrors)
            KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR, "KLT_SqlInterface::BeginTransaction: %s", m_lastError.c_str());
        return 0;
    }
    m_connection->inTransaction = true;
    return 1;
}

namespace {

int EndTransaction(KLT_SqlConnection *conn, SQLSMALLINT how, std::string *error)
{
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, conn->dbc, how);
    int ok = SQL_SUCCEEDED(rc) ? 1 : 0;
    // Read at once, because the next call on the connection handle replaces its diagnostic
    // records.
    if (!ok)
        *error = KLT_SqlDiagnostics(SQL_HANDLE_DBC, conn->dbc);
    SQLSetConnectAttr(conn->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    conn->inTransaction = false;
    return ok;
}

} // namespace

// Returns 0 without setting m_lastError when no transaction is open. Otherwise SQLite is sent the
// SQL command and other servers go through SQLEndTran.
int KLT_SqlInterface::Commit()
{
    if (!IsConnected() || !m_connection->inTransaction)
        return 0;
    if (m_connection->sqlite) {
        int ok = ExecuteDirect("COMMIT");
        // A commit that failed leaves the transaction open: it is rolled back.
        if (!ok)
            ExecuteDirect("ROLLBACK");
        m_connection->inTransaction = false;
        return ok;
    }
    int ok = EndTransaction(m_connection.get(), SQL_COMMIT, &m_lastError);
    if (!ok && m_reportErrors)
        KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR, "KLT_SqlInterface::Commit: %s", m_lastError.c_str());
    return ok;
}

int KLT_SqlInterface::Rollback()
{
    if (!IsConnected() || !m_connection->inTransaction)
        return 0;
    if (m_connection->sqlite) {
        int ok = ExecuteDirect("ROLLBACK");
        m_connection->inTransaction = false;
        return ok;
    }
    int ok = EndTransaction(m_connection.get(), SQL_ROLLBACK, &m_lastError);
    if (!ok && m_reportErrors)
        KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR, "KLT_SqlInterface::Rollback: %s", m_lastError.c_str());
    return ok;
}

int KLT_SqlInterface::IsInTransaction() const { return IsConnected() && m_connection->inTransaction ? 1 : 0; }

// ---- statements by id -------------------------------------------------------------------

int KLT_SqlInterface::CreateSqlStatement(KLT_U32 *statement_id)
{
    if (!statement_id || !IsConnected())
        return 0;
    auto *st = new (std::nothrow) KLT_SqlStatement(this);
    if (!st)
        return 0;
    // On success the list owns the statement and has given it its id. On failure it is still owned
    // here and must be deleted.
    if (!st->IsValid() || !m_connection->statements.AddItemToTail(st, statement_id)) {
        delete st;
        return 0;
    }
    st->ReleaseConnection(); // the connection owns it; no cycle
    return 1;
}

// The pointer is borrowed: it is valid until DeleteSqlStatement is called for the id or the
// connection goes.
KLT_SqlStatement *KLT_SqlInterface::GetSqlStatement(KLT_U32 statement_id) const
{
    KLT_SqlStatement *st = nullptr;
    if (!m_connection || !m_connection->statements.GetItem(statement_id, &st))
        return nullptr;
    return st;
}

int KLT_SqlInterface::ExecuteSqlStatement(KLT_U32 statement_id, const char *text)
{
    KLT_SqlStatement *st = GetSqlStatement(statement_id);
    if (!st || !text)
        return 0;
    // The statement took its reporting flag when it was created, so the current setting is passed
    // on before each run.
    st->SetReportErrors(m_reportErrors);
    if (!st->ExecuteDirect(text)) {
        m_lastError = st->GetErrorText();
        return 0;
    }
    return 1;
}

int KLT_SqlInterface::ReportSqlErrors(KLT_U32 statement_id)
{
    KLT_SqlStatement *st = GetSqlStatement(statement_id);
    if (!st)
        return 0;
    return st->ReportErrors("KLT_SqlInterface::ReportSqlErrors");
}

int KLT_SqlInterface::DeleteSqlStatement(KLT_U32 statement_id)
{
    KLT_SqlStatement *st = nullptr;
    // DeleteItem removes the entry and hands back the pointer, so the id is gone before the
    // statement is deleted.
    if (!m_connection || !m_connection->statements.DeleteItem(statement_id, &st))
        return 0;
    delete st;
    return 1;
}

// The hook is stored in the connection, so it applies to all objects that share it. It has to be
// set after connecting: without a connection the call does nothing, and a new connection starts
// without a hook.
void KLT_SqlInterface::SetBusyHook(std::function<bool()> hook)
{
    if (m_connection)
        m_connection->busyHook = std::move(hook);
}

std::function<bool()> KLT_SqlInterface::GetBusyHook() const
{
    return m_connection ? m_connection->busyHook : std::function<bool()>();
}

// Runs the text on a statement that lives only for this call, so its error text is copied to
// m_lastError before it goes. A null text or a statement without a handle returns 0 and leaves
// m_lastError as it was.
int KLT_SqlInterface::ExecuteDirect(const char *text)
{
    KLT_SqlStatement st(this);
    if (!st.IsValid() || !text)
        return 0;
    if (!st.ExecuteDirect(text)) {
        m_lastError = st.GetErrorText();
        if (m_reportErrors)
            st.ReportErrors("KLT_SqlInterface::ExecuteDirect");
        return 0;
    }
    return 1;
}
