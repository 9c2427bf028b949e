/*
 * Connects the reports store to its database and supplies whatever differs between servers: column
 * lists, key column types, table name comparison and text escaping. Without a source name it opens
 * a per-user SQLite file through ODBC, otherwise the base class connects to the named source.
 * Connect then rebuilds the schemas and drops the cached answer on name case, because both follow
 * GetServerType. So connect first and read the schema texts afterwards, as texts read earlier may
 * suit another server. FindTable needs a live connection, while the schema getters and
 * FormatSqlString send nothing to the server.
 */
#include "KLT_SqlManager.h"

#include "KLT_Report.h"
#include "KLT_SqlStatement.h"
#include "KLT_Text.h"

#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ORV_SQLITE_ODBC_DRIVER
#define ORV_SQLITE_ODBC_DRIVER ""
#endif

namespace {

const char *const kSource = "platform/libvrm/KLT_SqlManager";

// A macro and not a function, so that __LINE__ gives the line of the report and not one in a
// helper.
#define SQL_REPORT(...) KLT_GetReportFunction(kSource, __LINE__)(KLT_LOG_ERROR, __VA_ARGS__)

// Creates every missing directory of the path with mode 0700; 1 when it exists afterwards.
int MakeDirectories(const std::string &path)
{
    // Starts at 1 so that the leading slash is not taken for a directory to create. For "/a/b" the
    // stops are at 2 ("/a") and at 4, the end of the string ("/a/b").
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return 0;
    }
    // mkdir also gives EEXIST where a plain file has the name, so the last component is checked to
    // be a directory. stat follows links, hence a link to a directory will do.
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

// The SQLite ODBC driver: the one found at build time, else the name registered by the
// driver package.
std::string SqliteDriver()
{
    const char *built = ORV_SQLITE_ODBC_DRIVER;
    if (*built && access(built, R_OK) == 0)
        return built;
    for (const char *dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc", "/usr/lib64/odbc",
                            "/usr/lib/odbc", "/usr/local/lib/odbc"}) {
        std::string path = std::string(dir) + "/libsqlite3odbc.so";
        if (access(path.c_str(), R_OK) == 0)
            return path;
    }
    // Without a path the driver manager looks this name up among its registered drivers, so a
    // missing driver shows only when connecting.
    return "SQLite3";
}

} // namespace

// The schemas are built here already, for the server type known before any connection; Connect
// builds them again.
KLT_SqlManager::KLT_SqlManager(VRM_Config *config, VRM_ConfigUser *config_user, KLT_ConfigObj *params)
    : m_config(config), m_configUser(config_user), m_params(params)
{
    BuildTableSchemas();
    m_nValid = 1;
}

// Takes over the other object's schema list as it stands, where the assignment operator builds its
// own.
KLT_SqlManager::KLT_SqlManager(const KLT_SqlManager &other)
    : KLT_SqlInterface(other), m_config(other.m_config), m_configUser(other.m_configUser), m_params(other.m_params),
      m_currentStatementId(other.m_currentStatementId), m_nextGroupId(other.m_nextGroupId),
      m_nextClassId(other.m_nextClassId), m_nextSetId(other.m_nextSetId), m_nextDirId(other.m_nextDirId),
      m_tableSchemas(other.m_tableSchemas)
{
}

KLT_SqlManager &KLT_SqlManager::operator=(const KLT_SqlManager &other)
{
    if (this != &other) {
        KLT_SqlInterface::operator=(other);
        m_config = other.m_config;
        m_configUser = other.m_configUser;
        m_params = other.m_params;
        m_currentStatementId = other.m_currentStatementId;
        m_nextGroupId = other.m_nextGroupId;
        m_nextClassId = other.m_nextClassId;
        m_nextSetId = other.m_nextSetId;
        m_nextDirId = other.m_nextDirId;
        BuildTableSchemas(); // an own copy: the schemas follow the server type
    }
    return *this;
}

// ---- connection ---------------------------------------------------------------------------

int KLT_SqlManager::GetEmbeddedDatabasePath(char *buffer, KLT_U32 size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    std::string base;
    const char *data = std::getenv("XDG_DATA_HOME");
    const char *home = std::getenv("HOME");
    // Only absolute paths are taken: a relative XDG_DATA_HOME is passed over in favour of HOME,
    // and a relative HOME makes the call fail. Otherwise the database would depend on the current
    // directory.
    if (data && data[0] == '/')
        base = data;
    else if (home && home[0] == '/')
        base = std::string(home) + "/.local/share";
    else
        return 0;
    std::string path = base + "/orvandi/reports.db";
    // The terminating zero needs room too. HOME=/home/x without XDG_DATA_HOME gives
    // "/home/x/.local/share/orvandi/reports.db", 39 characters, so size must be at least 40. On
    // failure the buffer holds an empty string, not a cut path.
    if (path.size() >= size)
        return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

int KLT_SqlManager::Connect(const char *source, const char *user, const char *password, char *error, KLT_U32 size)
{
    int ok = 0;
    if (source && *source) {
        ok = KLT_SqlInterface::Connect(source, user, password, error, size);
    } else {
        char path[4096];
        std::string why;
        // The order matters: the later tests read path, which is usable only once the first has
        // passed. Semicolons and braces are syntax in an ODBC connection string, so a path with
        // one of them would be split or misread. strrchr finds a slash, since the path is
        // absolute.
        if (!GetEmbeddedDatabasePath(path, sizeof path))
            why = "No data directory for the reports database (set HOME or XDG_DATA_HOME).";
        else if (std::strpbrk(path, ";{}"))
            why = std::string("The reports database path cannot be used: ") + path;
        else if (!MakeDirectories(std::string(path, std::strrchr(path, '/') - path)))
            why = std::string("Cannot create the directory of the reports database: ") + path;
        if (!why.empty()) {
            // This branch never gets to ConnectString, so an earlier connection is closed here; a
            // failed Connect must not leave the object working on the previous database.
            Disconnect();
            SetLastError(why);
            if (error && size)
                KLT_StrCopy(error, why.c_str(), size);
        } else {
            // The driver waits a second for a lock; then the statement is run again while
            // another program's store holds it (SetBusyHook), so a run's cancel is heard.
            std::string cs = "DRIVER=" + SqliteDriver() + ";Database=" + path + ";Timeout=1000";
            ok = ConnectString(cs.c_str(), password, error, size);
            // Write-ahead logging: readers never wait for a store, however large, nor a store
            // for them. Kept by the database file once set; where it cannot be (a file system
            // without shared memory) the rollback journal stays.
            if (ok) {
                // A refused journal mode is no failure of the connection: reporting is off for
                // this one statement, its result is ignored and ok stays as it was. The caller's
                // reporting setting is put back afterwards.
                const int report = GetReportErrors();
                SetReportErrors(0);
                ExecuteDirect("PRAGMA journal_mode=WAL");
                SetReportErrors(report);
            }
        }
    }
    // Done after a failed attempt too. The next server may be of another type or treat case
    // differently, so the -1 makes NamesIgnoreCase ask again.
    BuildTableSchemas();
    m_namesIgnoreCase = -1;
    return ok;
}

// ---- schemas ------------------------------------------------------------------------------

void KLT_SqlManager::BuildTableSchemas()
{
    const KLT_U32 kind = GetServerType();
    // Type for the name columns of inputs and tree entries. Byte columns are stored without
    // character set conversion, so a name that is not valid text in the server's encoding comes
    // back unchanged.
    const std::string bin = kind == KLT_SQL_SERVER_SQLITE       ? "BLOB"
                            : kind == KLT_SQL_SERVER_POSTGRESQL ? "BYTEA"
                                                                : "VARBINARY(4096)";
    const std::string catalogue =
        "report_id BIGINT NOT NULL PRIMARY KEY, report_type BIGINT NOT NULL, store_state BIGINT NOT NULL, "
        "report_status BIGINT, command_id BIGINT, abs_time BIGINT, report_date VARCHAR(64), report_time VARCHAR(64), "
        "host_name VARCHAR(260), user_name VARCHAR(260), report_title VARCHAR(260), command_name VARCHAR(260), "
        "label VARCHAR(260), input_signature VARCHAR(260), input_description VARCHAR(260), file_name VARCHAR(260), "
        "total_dirs BIGINT, total_files BIGINT, total_space BIGINT, processed_dirs BIGINT, processed_files BIGINT, "
        "processed_space BIGINT, excluded_dirs BIGINT, excluded_files BIGINT, excluded_space BIGINT, "
        "report_levels BIGINT, files_per_dir BIGINT, version VARCHAR(64), comment_text VARCHAR(4096), "
        "process_time BIGINT, files_per_sec VARCHAR(32), export_levels BIGINT, export_per_level BIGINT, "
        "sorting_mode BIGINT, show_users BIGINT, users_report_id BIGINT, users_next_id BIGINT, "
        "inputs_next_id BIGINT, tree_next_id BIGINT";
    // The key is the pair, so positions may start over in each report: (1, 0) and (2, 0) can stand
    // side by side.
    const std::string inputs = "report_id BIGINT NOT NULL, pos BIGINT NOT NULL, item_id BIGINT, named BIGINT, name " +
                               bin + ", item_value BIGINT, PRIMARY KEY (report_id, pos)";
    const std::string results = "report_id BIGINT NOT NULL, pos BIGINT NOT NULL, name VARCHAR(260), value VARCHAR(260), "
                                "PRIMARY KEY (report_id, pos)";
    // Unlike inputs and results, this layout and the tree's have no report_id: pos and seq must be
    // unique in the whole table, and rows of two reports in one table could not be told apart.
    const std::string users = "pos BIGINT NOT NULL PRIMARY KEY, item_id BIGINT, item_name VARCHAR(260), "
                              "user_name VARCHAR(260), user_id BIGINT, total_files BIGINT, total_space BIGINT";
    const std::string tree =
        "seq BIGINT NOT NULL PRIMARY KEY, parent_id BIGINT, kind BIGINT, filter_mark BIGINT, name " + bin +
        ", size BIGINT, size_on_disk BIGINT, creation_time BIGINT, modification_time BIGINT, access_time BIGINT, "
        "owner_id BIGINT, attributes BIGINT, hard_links BIGINT, tree_id BIGINT, action_count BIGINT, "
        "file_count BIGINT, total_dirs BIGINT, total_files BIGINT, total_space BIGINT, filter_items BIGINT, "
        "filter_files BIGINT, filter_space BIGINT, scan_update_id BIGINT";
    // The id counter (ids are never handed out twice) and the keys that make a report unique.
    const std::string ids = "id_name VARCHAR(32) NOT NULL PRIMARY KEY, next_id BIGINT NOT NULL";
    // This column is itself the primary key, and MySQL and SQL Server limit the length of index
    // keys to less than 4096 bytes, hence the shorter type. Being the primary key, it makes a
    // second insert of the same report_key fail.
    const std::string keys = "report_key " +
                             std::string(kind == KLT_SQL_SERVER_SQLITE       ? "BLOB"
                                         : kind == KLT_SQL_SERVER_POSTGRESQL ? "BYTEA"
                                                                             : "VARBINARY(512)") +
                             " NOT NULL PRIMARY KEY, report_id BIGINT NOT NULL";
    // Runs again on each Connect and assignment, so the texts for the earlier server type have to
    // go first.
    m_tableSchemas.Clear();
    m_tableSchemas.AddField("reports", catalogue.c_str(), 1);
    m_tableSchemas.AddField("report_inputs", inputs.c_str(), 1);
    m_tableSchemas.AddField("report_results", results.c_str(), 1);
    m_tableSchemas.AddField("report_users", users.c_str(), 1);
    m_tableSchemas.AddField("report_tree", tree.c_str(), 1);
    m_tableSchemas.AddField("report_ids", ids.c_str(), 1);
    m_tableSchemas.AddField("report_keys", keys.c_str(), 1);
}

// Gives the column list for the part between the parentheses of CREATE TABLE. The result is never
// null: an unknown name is reported and gives an empty string. Do not keep the pointer across
// Connect or an assignment, which refill the list.
const char *KLT_SqlManager::GetTableSchema(const char *name) const
{
    KLT_Field *field = nullptr;
    if (!name || !m_tableSchemas.GetFieldByName(name, &field) || !field || field->IsConfigObj()) {
        SQL_REPORT("Invaid SQL table schema name - %s", name ? name : "");
        return "";
    }
    return field->GetValue() ? field->GetValue() : "";
}

// Belongs with GetKeyColumnType: on PostgreSQL and SQLite the column type alone does the
// numbering, so no extra word is given for them.
const char *KLT_SqlManager::GetAutoIncrement() const
{
    switch (GetServerType()) {
    case KLT_SQL_SERVER_MSSQL:
        return "IDENTITY(1,1)";
    case KLT_SQL_SERVER_MYSQL:
        return "AUTO_INCREMENT";
    default:
        return "";
    }
}

// SQLite numbers rows by itself only where a primary key is declared exactly INTEGER; INT would
// not do. SERIAL brings its own sequence on PostgreSQL.
const char *KLT_SqlManager::GetKeyColumnType() const
{
    switch (GetServerType()) {
    case KLT_SQL_SERVER_SQLITE:
        return "INTEGER";
    case KLT_SQL_SERVER_POSTGRESQL:
        return "SERIAL";
    default:
        return "INT";
    }
}

// ---- statements ---------------------------------------------------------------------------

int KLT_SqlManager::NamesIgnoreCase()
{
    switch (GetServerType()) {
    case KLT_SQL_SERVER_POSTGRESQL:
        return 0; // names are folded before they are compared
    case KLT_SQL_SERVER_MYSQL:
        // Asked once per connection, a negative value meaning not yet known. Settings 1 and 2 both
        // count as ignoring case. If the query fails, 0 is kept until the next Connect, and names
        // must then match exactly.
        if (m_namesIgnoreCase < 0) {
            // Case counts in table names unless the server stores them in lower case.
            KLT_SqlStatement st(this);
            m_namesIgnoreCase = st.Prepare("SELECT @@lower_case_table_names") && st.Execute() && st.Fetch() == 1 &&
                                        st.GetInt(1) != 0
                                    ? 1
                                    : 0;
        }
        return m_namesIgnoreCase;
    default:
        return 1; // SQLite and SQL Server take names without regard to case
    }
}

// Returns 1 when the table exists, 0 when it does not and -1 when that could not be found out.
// Callers must keep -1 apart from 0, or a lost connection would look like a missing table.
int KLT_SqlManager::FindTable(const char *table)
{
    if (!IsConnected())
        return -1;
    if (!KLT_IsSqlIdentifier(table))
        return 0;
    // The name in the form the server stores it, since the comparisons below are made with stored
    // names.
    const std::string want = GetStoredName(table);
    const int any_case = NamesIgnoreCase();
    KLT_SqlStatement st(this);
    if (!st.IsValid())
        return -1;
    if (GetServerType() == KLT_SQL_SERVER_POSTGRESQL) {
        // Where an unqualified CREATE TABLE puts the table (SQLTables would look in every schema).
        if (!st.Prepare("SELECT tablename FROM pg_catalog.pg_tables WHERE schemaname = current_schema() AND "
                        "tablename = ?"))
            return -1;
        st.BindText(1, want.c_str());
        if (!st.Execute())
            return -1;
    } else if (GetServerType() == KLT_SQL_SERVER_SQLITE) {
        // The driver's SQLTables answers a database it cannot read with no tables.
        if (!st.Prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND lower(name) = lower(?)"))
            return -1;
        st.BindText(1, want.c_str());
        if (!st.Execute())
            return -1;
    } else {
        // The name is a pattern for SQLTables ("_" matches any character): compare what comes back.
        SQLCHAR type[] = "TABLE";
        // Called on the statement's own handle, so that its rows are read by the same Fetch loop
        // as those of the two queries.
        SQLRETURN rc = SQLTables(static_cast<SQLHSTMT>(st.GetHandle()), nullptr, 0, nullptr, 0,
                                 reinterpret_cast<SQLCHAR *>(const_cast<char *>(want.c_str())), SQL_NTS, type, SQL_NTS);
        if (!SQL_SUCCEEDED(rc))
            return -1;
    }
    std::string name;
    // SQLTables returns catalogue, schema and then table name, hence column 3; the queries above
    // select the name alone.
    const KLT_U32 column =
        GetServerType() == KLT_SQL_SERVER_POSTGRESQL || GetServerType() == KLT_SQL_SERVER_SQLITE ? 1 : 3;
    int row;
    // For "report_ids" the pattern also brings back a table such as "reportXids", which the
    // comparison passes over. A fetch that breaks off gives -1, because the table might have been
    // among the unread rows.
    while ((row = st.Fetch()) == 1)
        if (st.GetText(column, &name) && (any_case ? strcasecmp(name.c_str(), want.c_str()) == 0 : name == want))
            return 1;
    return row < 0 ? -1 : 0;
}

int KLT_SqlManager::ExecuteQuery(const char *text)
{
    if (!text)
        return 0;
    return ExecuteDirect(text);
}

// Doubles the characters that would end or alter a quoted literal; the surrounding quotes are left
// to the caller. Returns the length written, so 0 stands for an empty text as well as for a
// failure.
KLT_U32 KLT_SqlManager::FormatSqlString(const char *text, char *buffer, KLT_U32 capacity) const
{
    if (!buffer || capacity == 0)
        return 0;
    buffer[0] = 0;
    if (!text)
        return 0;
    // MySQL by default reads a backslash in a literal as an escape, so a text ending in one would
    // swallow the closing quote. The other servers take it as a plain character, and doubling it
    // there would change the text.
    const bool backslash = GetServerType() == KLT_SQL_SERVER_MYSQL;
    KLT_U32 n = 0;
    for (const char *p = text; *p; ++p) {
        const bool twice = *p == '\'' || (backslash && *p == '\\');
        // Tested before writing, with one byte kept for the terminating zero: "O'Brien" becomes 8
        // characters and needs a capacity of 9. A text that does not fit is dropped whole, since a
        // cut could fall between two doubled quotes.
        if (n + (twice ? 2 : 1) >= capacity) {
            buffer[0] = 0;
            return 0;
        }
        buffer[n++] = *p;
        if (twice)
            buffer[n++] = *p;
    }
    buffer[n] = 0;
    return n;
}
