/*
 * Runs SQL on one ODBC statement handle, with bound parameters and typed reading of result
 * columns. Values given to the Bind methods are kept in m_params and handed to the driver by
 * Execute; Fetch then moves through the rows and the Get methods read the current one. Driver
 * results pass through Check, which keeps the error text in m_error and reports it if asked. The
 * usual order is Prepare, bind, Execute, Fetch, Get, and a prepared statement can be executed
 * again with new values.
 */
#include "KLT_SqlStatement.h"

#include "KLT_Report.h"
#include "KLT_SqlConnection.h"
#include "KLT_SqlInterface.h"

#include <cstring>

// Stops the build where the two differ, as on 64-bit Windows, where long has 4 bytes and SQLLEN
// has 8.
static_assert(sizeof(SQLLEN) == sizeof(long), "SQLLEN must be long");

namespace {
const char *const kSource = "platform/libkbase/KLT_SqlStatement";
enum { kNull = 0, kInt = 1, kDouble = 2, kText = 3, kBinary = 4 };
} // namespace

// Holds a share of the connection, so the connection handle outlives the statement handle made
// from it. Without a connection, or when allocation fails, m_handle stays null and the other
// methods test for that.
KLT_SqlStatement::KLT_SqlStatement(const KLT_SqlInterface *db)
{
    if (!db || !db->IsConnected())
        return;
    m_connection = db->GetConnection();
    m_reportErrors = db->GetReportErrors();
    SQLHSTMT h = SQL_NULL_HSTMT;
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_connection->dbc, &h)))
        m_handle = h;
    else
        m_error = KLT_SqlDiagnostics(SQL_HANDLE_DBC, m_connection->dbc);
}

KLT_SqlStatement::~KLT_SqlStatement()
{
    if (m_handle)
        SQLFreeHandle(SQL_HANDLE_STMT, m_handle);
}

int KLT_SqlStatement::Check(short rc, const char *what)
{
    // SQL_NO_DATA is no failure: ODBC 3 returns it, for example, for an UPDATE or DELETE that
    // matched no row.
    if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
        m_error.clear();
        return 1;
    }
    m_error = KLT_SqlDiagnostics(SQL_HANDLE_STMT, m_handle);
    if (m_error.empty())
        m_error = "the ODBC driver gave no message";
    if (m_reportErrors)
        ReportErrors(what);
    return 0;
}

// Guards the Get methods against a column outside the result. Columns count from 1, so 0 is
// refused, as is column 4 of a result with three.
int KLT_SqlStatement::CheckColumn(KLT_U32 column, const char *what)
{
    if (!m_handle)
        return 0;
    // A negative m_columns means not yet counted. The driver is asked once per result, and
    // executing or closing the cursor resets the value to -1.
    if (m_columns < 0) {
        SQLSMALLINT n = 0;
        if (!Check(SQLNumResultCols(m_handle, &n), what))
            return 0;
        m_columns = n;
    }
    if (column >= 1 && column <= static_cast<KLT_U32>(m_columns))
        return 1;
    m_error = "column " + std::to_string(column) + " is not in the result (" + std::to_string(m_columns) +
              " columns)";
    if (m_reportErrors)
        ReportErrors(what);
    return 0;
}

int KLT_SqlStatement::SetError(const char *context)
{
    // Passing SQL_ERROR forces the failure path, which fetches the handle's diagnostics into
    // m_error.
    Check(SQL_ERROR, context);
    return 0;
}

int KLT_SqlStatement::ReportErrors(const char *context) const
{
    KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR, "%s: %s", context ? context : "SQL",
                                             m_error.empty() ? "no error" : m_error.c_str());
    return 1;
}

int KLT_SqlStatement::Prepare(const char *text)
{
    if (!m_handle || !text)
        return 0;
    // A handle with an open cursor cannot be prepared again, and values bound for the old text
    // must not reach the new one.
    CloseCursor();
    ClearBindings();
    return Check(SQLPrepare(m_handle, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)), SQL_NTS),
                 "KLT_SqlStatement::Prepare");
}

int KLT_SqlStatement::ExecuteDirect(const char *text)
{
    if (!m_handle || !text)
        return 0;
    CloseCursor();
    // Removes the parameter addresses the driver holds from an earlier Execute. The values in
    // m_params stay.
    SQLFreeStmt(m_handle, SQL_RESET_PARAMS);
    SQLRETURN rc;
    do
        rc = SQLExecDirect(m_handle, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)), SQL_NTS);
    // Repeats the call only for a busy SQLite database. RetryWhenBusy reads the diagnostics of the
    // call that just failed, so nothing else may use the handle in between.
    while (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA && m_connection &&
             m_connection->RetryWhenBusy(SQL_HANDLE_STMT, m_handle));
    int ok = Check(rc, "KLT_SqlStatement::ExecuteDirect");
    m_columns = -1;
    return ok;
}

// Parameters count from 1, and an index of 0 is taken as 1. Binding index 3 first makes three
// slots. Growing the vector can move its elements, so the returned reference is good only until
// the next call.
KLT_SqlStatement::Param &KLT_SqlStatement::Slot(KLT_U32 index)
{
    if (index == 0)
        index = 1;
    if (m_params.size() < index)
        m_params.resize(index);
    return m_params[index - 1];
}

void KLT_SqlStatement::BindInt(KLT_U32 index, KLT_I64 value)
{
    Param &p = Slot(index);
    p.type = kInt;
    p.integer = value;
}

void KLT_SqlStatement::BindDouble(KLT_U32 index, double value)
{
    Param &p = Slot(index);
    p.type = kDouble;
    p.real = value;
}

void KLT_SqlStatement::BindText(KLT_U32 index, const char *text)
{
    // A null pointer binds SQL NULL, which differs from an empty text.
    if (!text)
        BindNull(index);
    else
        BindText(index, text, std::strlen(text));
}

void KLT_SqlStatement::BindText(KLT_U32 index, const char *text, size_t length)
{
    Param &p = Slot(index);
    p.type = kText;
    // The bytes are copied, so the caller's buffer may go before Execute. The explicit length lets
    // the text contain zero bytes.
    p.bytes.assign(text, length);
}

void KLT_SqlStatement::BindBinary(KLT_U32 index, const void *data, size_t length)
{
    Param &p = Slot(index);
    p.type = kBinary;
    p.bytes.assign(static_cast<const char *>(data), length);
}

void KLT_SqlStatement::BindNull(KLT_U32 index) { Slot(index).type = kNull; }

void KLT_SqlStatement::ClearBindings()
{
    m_params.clear();
    // Without this the driver would keep addresses inside the elements just destroyed.
    if (m_handle)
        SQLFreeStmt(m_handle, SQL_RESET_PARAMS);
}

int KLT_SqlStatement::Execute()
{
    if (!m_handle)
        return 0;
    CloseCursor();
    // Bound afresh on each run, since the types may have changed and Slot may have moved the
    // values. The driver reads value and indicator through these addresses during SQLExecute, so
    // m_params must not change before then.
    for (size_t i = 0; i < m_params.size(); ++i) {
        Param &p = m_params[i];
        SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
        SQLRETURN rc = SQL_ERROR;
        switch (p.type) {
        case kInt:
            p.indicator = 0;
            rc = SQLBindParameter(m_handle, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &p.integer, 0, &p.indicator);
            break;
        case kDouble:
            p.indicator = 0;
            rc = SQLBindParameter(m_handle, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &p.real, 0, &p.indicator);
            break;
        case kText:
        case kBinary: {
            p.indicator = static_cast<SQLLEN>(p.bytes.size());
            // ODBC does not accept a column size of 0 here, so an empty value declares 1 while its
            // indicator of 0 still sends no bytes. A three-byte text has 3 in both.
            SQLULEN column = p.bytes.empty() ? 1 : p.bytes.size();
            rc = SQLBindParameter(m_handle, n, SQL_PARAM_INPUT, p.type == kText ? SQL_C_CHAR : SQL_C_BINARY,
                                  p.type == kText ? SQL_VARCHAR : SQL_VARBINARY, column, 0, p.bytes.data(),
                                  static_cast<SQLLEN>(p.bytes.size()), &p.indicator);
            break;
        }
        default:
            p.indicator = SQL_NULL_DATA;
            rc = SQLBindParameter(m_handle, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, &p.indicator);
            break;
        }
        if (!Check(rc, "KLT_SqlStatement::Execute: bind"))
            return 0;
    }
    SQLRETURN rc;
    do
        rc = SQLExecute(m_handle);
    while (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA && m_connection &&
             m_connection->RetryWhenBusy(SQL_HANDLE_STMT, m_handle));
    int ok = Check(rc, "KLT_SqlStatement::Execute");
    m_columns = -1;
    return ok;
}

int KLT_SqlStatement::Fetch()
{
    if (!m_handle)
        return -1;
    SQLRETURN rc = SQLFetch(m_handle);
    // Tested before Check, which treats SQL_NO_DATA as success. The result is 1 for a row, 0 at
    // the end and -1 on failure.
    if (rc == SQL_NO_DATA)
        return 0;
    return Check(rc, "KLT_SqlStatement::Fetch") ? 1 : -1;
}

void KLT_SqlStatement::CloseCursor()
{
    m_columns = -1;
    // SQL_CLOSE does nothing when no cursor is open, so this can be called at any time. The
    // prepared text and the bindings stay.
    if (m_handle)
        SQLFreeStmt(m_handle, SQL_CLOSE);
}

KLT_I64 KLT_SqlStatement::GetRowCount()
{
    SQLLEN n = -1;
    if (!m_handle || !SQL_SUCCEEDED(SQLRowCount(m_handle, &n)))
        return -1;
    return n;
}

KLT_I64 KLT_SqlStatement::GetInt(KLT_U32 column, int *is_null)
{
    SQLBIGINT value = 0;
    SQLLEN ind = 0;
    // Set to 1 first, so a failure also leaves it at 1. A result of 0 with *is_null at 0 is a real
    // zero; after a NULL m_error is empty.
    if (is_null)
        *is_null = 1;
    if (!CheckColumn(column, "KLT_SqlStatement::GetInt") ||
        !Check(SQLGetData(m_handle, static_cast<SQLUSMALLINT>(column), SQL_C_SBIGINT, &value, 0, &ind),
               "KLT_SqlStatement::GetInt"))
        return 0;
    if (ind == SQL_NULL_DATA)
        return 0;
    if (is_null)
        *is_null = 0;
    return value;
}

double KLT_SqlStatement::GetDouble(KLT_U32 column, int *is_null)
{
    double value = 0;
    SQLLEN ind = 0;
    if (is_null)
        *is_null = 1;
    if (!CheckColumn(column, "KLT_SqlStatement::GetDouble") ||
        !Check(SQLGetData(m_handle, static_cast<SQLUSMALLINT>(column), SQL_C_DOUBLE, &value, 0, &ind),
               "KLT_SqlStatement::GetDouble"))
        return 0;
    if (ind == SQL_NULL_DATA)
        return 0;
    if (is_null)
        *is_null = 0;
    return value;
}

// Reads a value of any length in parts of up to 4096 bytes and joins them in out. A NULL returns 1
// with *is_null at 1 and out empty, while an empty value sets *is_null to 0.
int KLT_SqlStatement::ReadData(KLT_U32 column, short c_type, std::string *out, int *is_null)
{
    out->clear();
    if (is_null)
        *is_null = 1;
    if (!CheckColumn(column, "KLT_SqlStatement::GetText"))
        return 0;
    // For character data the driver ends each part with a zero byte, which takes one byte of the
    // buffer and must not be appended.
    const size_t terminator = c_type == SQL_C_CHAR ? 1 : 0;
    char buffer[4096];
    for (;;) {
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(m_handle, static_cast<SQLUSMALLINT>(column), c_type, buffer, sizeof buffer, &ind);
        if (rc == SQL_NO_DATA)
            break; // every part was read
        if (!Check(rc, "KLT_SqlStatement::GetText"))
            return 0;
        if (ind == SQL_NULL_DATA)
            return 1;
        if (is_null)
            *is_null = 0;
        size_t room = sizeof buffer - terminator;
        // The indicator gives the length left before this call, not the part delivered. For a text
        // of 5000 bytes the first call reports 5000 and 4095 are taken; the second reports 905 and
        // ends the loop.
        size_t got = (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room) ? room : static_cast<size_t>(ind);
        out->append(buffer, got);
        if (rc == SQL_SUCCESS)
            break;
        // SQL_SUCCESS_WITH_INFO: truncated (01004) when more is left, else done.
        if (ind != SQL_NO_TOTAL && static_cast<size_t>(ind) <= room)
            break;
    }
    return 1;
}

int KLT_SqlStatement::GetText(KLT_U32 column, std::string *out, int *is_null)
{
    return ReadData(column, SQL_C_CHAR, out, is_null);
}

int KLT_SqlStatement::GetBinary(KLT_U32 column, std::string *out, int *is_null)
{
    return ReadData(column, SQL_C_BINARY, out, is_null);
}
