// One ODBC statement of a connection: prepared texts with "?" markers, values bound as
// parameters (copied when bound, so the caller's buffers may change afterwards), results read
// column by column.
//
//     KLT_SqlStatement st(&db);
//     st.Prepare("SELECT id FROM t WHERE name = ?");
//     st.BindText(1, name);
//     if (st.Execute())
//         while (st.Fetch() == 1)
//             id = st.GetInt(1);
#pragma once

#include "KLT_Types.h"

#include <memory>
#include <string>
#include <vector>

class KLT_SqlInterface;
struct KLT_SqlConnection;

class KLT_SqlStatement
{
public:
    // A statement on the interface's connection; IsValid is 0 when it is not connected.
    explicit KLT_SqlStatement(const KLT_SqlInterface *db);
    ~KLT_SqlStatement();
    KLT_SqlStatement(const KLT_SqlStatement &) = delete;
    KLT_SqlStatement &operator=(const KLT_SqlStatement &) = delete;

    int IsValid() const { return m_handle ? 1 : 0; }

    // Prepares a text; the bound values are dropped.
    int Prepare(const char *text);
    // Runs a text at once (no parameters).
    int ExecuteDirect(const char *text);

    // Parameters, numbered from 1. Values are copied.
    void BindInt(KLT_U32 index, KLT_I64 value);
    void BindUInt64(KLT_U32 index, KLT_U64 value) { BindInt(index, static_cast<KLT_I64>(value)); }
    void BindDouble(KLT_U32 index, double value);
    void BindText(KLT_U32 index, const char *text); // null binds SQL NULL
    void BindText(KLT_U32 index, const char *text, size_t length);
    void BindBinary(KLT_U32 index, const void *data, size_t length);
    void BindNull(KLT_U32 index);
    void ClearBindings();


    // Runs the prepared statement with the bound values; a result set stays open for Fetch.
    int Execute();
    // 1 when a row was fetched, 0 at the end, -1 on an error.
    int Fetch();
    // Closes an open result set (before the next Execute of a SELECT).
    void CloseCursor();
    // Rows changed by the last INSERT, UPDATE or DELETE; -1 when unknown.
    KLT_I64 GetRowCount();

    // Columns of the current row, numbered from 1 to the result's column count (a number
    // outside is an error, 0); *is_null (optional) tells SQL NULL.
    KLT_I64 GetInt(KLT_U32 column, int *is_null = nullptr);
    KLT_U64 GetUInt64(KLT_U32 column) { return static_cast<KLT_U64>(GetInt(column)); }
    KLT_U32 GetU32(KLT_U32 column) { return static_cast<KLT_U32>(GetInt(column)); }
    double GetDouble(KLT_U32 column, int *is_null = nullptr);
    // The whole value, of any length; 0 on an error.
    int GetText(KLT_U32 column, std::string *out, int *is_null = nullptr);
    int GetBinary(KLT_U32 column, std::string *out, int *is_null = nullptr);

    // The driver's messages of the last failed call, "[state] text" per line.
    const std::string &GetErrorText() const { return m_error; }
    // Takes the driver's messages of a failed call made on GetHandle() directly (and logs
    // them when errors are reported); returns 0.
    int SetError(const char *context);
    // Logs them at level 5 with the context text; 1.
    int ReportErrors(const char *context) const;
    void *GetHandle() const { return m_handle; }
    // When non-zero, failed calls log the driver's messages at once.
    void SetReportErrors(int on) { m_reportErrors = on; }

private:
    friend class KLT_SqlInterface;
    // For statements that the connection itself owns: drop the reference that keeps it open.
    void ReleaseConnection() { m_connection.reset(); }

    struct Param
    {
        int type = 0; // 0 null, 1 integer, 2 double, 3 text, 4 binary
        KLT_I64 integer = 0;
        double real = 0;
        std::string bytes;
        long indicator = 0;
    };

    Param &Slot(KLT_U32 index);
    int Check(short rc, const char *what);
    int ReadData(KLT_U32 column, short c_type, std::string *out, int *is_null);
    // 1 when the current result has that column; else the error is set.
    int CheckColumn(KLT_U32 column, const char *what);

    std::shared_ptr<KLT_SqlConnection> m_connection;
    void *m_handle = nullptr;
    int m_reportErrors = 1;
    int m_columns = -1; // columns of the current result; -1 not asked yet
    std::vector<Param> m_params;
    std::string m_error;
};
