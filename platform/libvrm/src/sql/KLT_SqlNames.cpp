// Table names that users give: what each database kind keeps as it is, and which names are the
// report database's own or reserved words of the kind (docs/sql-schema.md).
#include "KLT_SqlManager.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Words that the kind refuses as a table name, lower case and sorted: PostgreSQL's reserved key
// words (also those that may only name functions or types), MariaDB's reserved words and the
// SQLite key words that cannot name a table.
const char *const kPostgreSqlWords[] = {
    "all", "analyse", "analyze", "and", "any", "array", "as", "asc", "asymmetric", "authorization", "binary",
    "both", "case", "cast", "check", "collate", "collation", "column", "concurrently", "constraint", "create",
    "cross", "current_catalog", "current_date", "current_role", "current_schema", "current_time",
    "current_timestamp", "current_user", "default", "deferrable", "desc", "distinct", "do", "else", "end", "except",
    "false", "fetch", "for", "foreign", "freeze", "from", "full", "grant", "group", "having", "ilike", "in",
    "initially", "inner", "intersect", "into", "is", "isnull", "join", "lateral", "leading", "left", "like",
    "limit", "localtime", "localtimestamp", "natural", "not", "notnull", "null", "offset", "on", "only", "or",
    "order", "outer", "overlaps", "placing", "primary", "references", "returning", "right", "select",
    "session_user", "similar", "some", "symmetric", "table", "tablesample", "then", "to", "trailing", "true",
    "union", "unique", "user", "using", "variadic", "verbose", "when", "where", "window", "with",
};

// Byte order counts here, because Contains searches by halves: an underscore sorts before the
// lower-case letters, so "no_write_to_binlog" stands before "not" and "read_write" before "reads".
// A word put in the wrong place can go unfound and can hide its neighbours too.
const char *const kMariaDbWords[] = {
    "accessible", "add", "all", "alter", "analyze", "and", "as", "asc", "asensitive", "before", "between", "bigint",
    "binary", "blob", "both", "by", "call", "cascade", "case", "change", "char", "character", "check", "collate",
    "column", "condition", "constraint", "continue", "convert", "create", "cross", "current_date", "current_role",
    "current_time", "current_timestamp", "current_user", "cursor", "databases", "day_hour", "day_microsecond",
    "day_minute", "day_second", "dec", "decimal", "declare", "default", "delayed", "delete", "delete_domain_id",
    "desc", "describe", "deterministic", "distinct", "distinctrow", "div", "do_domain_ids", "double", "drop",
    "dual", "each", "else", "elseif", "enclosed", "escaped", "except", "exists", "exit", "explain", "false",
    "fetch", "float", "float4", "float8", "for", "force", "foreign", "from", "fulltext", "grant", "group", "having",
    "high_priority", "hour_microsecond", "hour_minute", "hour_second", "if", "ignore", "ignore_domain_ids", "in",
    "index", "infile", "inner", "inout", "insensitive", "insert", "int", "int1", "int2", "int3", "int4", "int8",
    "integer", "intersect", "interval", "into", "is", "iterate", "join", "key", "keys", "kill", "leading", "leave",
    "left", "like", "limit", "linear", "lines", "load", "localtime", "localtimestamp", "lock", "long", "longblob",
    "longtext", "loop", "low_priority", "master_demote_to_replica", "master_demote_to_slave",
    "master_ssl_verify_server_cert", "match", "maxvalue", "mediumblob", "mediumint", "mediumtext", "middleint",
    "minute_microsecond", "minute_second", "mod", "modifies", "natural", "no_write_to_binlog", "not", "null",
    "numeric", "offset", "on", "optimize", "optionally", "or", "order", "out", "outer", "outfile", "over",
    "page_checksum", "parse_vcol_expr", "partition", "portion", "precision", "primary", "procedure", "purge",
    "range", "read", "read_write", "reads", "real", "recursive", "ref_system_id", "references", "regexp", "release",
    "rename", "repeat", "replace", "require", "resignal", "restrict", "return", "returning", "revoke", "right",
    "rlike", "row_number", "rows", "schemas", "second_microsecond", "select", "sensitive", "separator", "set",
    "show", "signal", "smallint", "spatial", "specific", "sql", "sql_big_result", "sql_calc_found_rows",
    "sql_small_result", "sqlexception", "sqlstate", "sqlwarning", "ssl", "starting", "stats_auto_recalc",
    "stats_persistent", "stats_sample_pages", "straight_join", "table", "terminated", "then", "tinyblob", "tinyint",
    "tinytext", "to", "trailing", "trigger", "true", "undo", "union", "unique", "unlock", "unsigned", "update",
    "usage", "use", "using", "utc_date", "utc_time", "utc_timestamp", "value", "values", "varbinary", "varchar",
    "varcharacter", "varying", "when", "where", "while", "with", "write", "xor", "year_month", "zerofill",
};

// The three lists differ on purpose: "user" is in the PostgreSQL list but neither here nor in the
// MariaDB one, so the same table name can pass for one kind and be refused for another.
const char *const kSqliteWords[] = {
    "add", "all", "alter", "and", "as", "autoincrement", "between", "case", "check", "collate", "commit",
    "constraint", "create", "default", "deferrable", "delete", "distinct", "drop", "else", "escape", "except",
    "exists", "foreign", "from", "group", "having", "if", "in", "index", "insert", "intersect", "into", "is",
    "isnull", "join", "limit", "not", "nothing", "notnull", "null", "on", "or", "order", "primary", "references",
    "returning", "select", "set", "table", "then", "to", "transaction", "union", "unique", "update", "using",
    "values", "when", "where",
};

// Taking the array by reference keeps its length N in the type, so a list can grow without a count
// to maintain. The word must already be in lower case, as Lower leaves it.
template <size_t N>
bool Contains(const char *const (&words)[N], const std::string &word)
{
    // The comparison takes std::string, so each list entry is compared by its characters and not
    // by its address.
    return std::binary_search(std::begin(words), std::end(words), word,
                              [](const std::string &a, const std::string &b) { return a < b; });
}

// A null name becomes an empty string, which matches no reserved word and no report table prefix.
std::string Lower(const char *name)
{
    std::string out(name ? name : "");
    // Characters are folded byte by byte. The cast to unsigned char is needed because std::tolower
    // is undefined for negative values, which a plain char above 0x7F may have.
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The report database's own tables: "orv_report..." and "rp_<digits>_...".
bool IsReportDatabaseName(const std::string &lower)
{
    // This is a plain prefix test, so "orv_reports" and "orv_report_keys" match, and so does a
    // user's "orv_reporting". A shorter name compares unequal.
    if (lower.compare(0, 10, "orv_report") == 0)
        return true;
    if (lower.compare(0, 3, "rp_") != 0)
        return false;
    size_t at = 3;
    while (at < lower.size() && std::isdigit(static_cast<unsigned char>(lower[at])))
        ++at;
    // At least one digit and then an underscore are required. For "rp_12_users" the scan moves
    // from 3 to 5 and finds the underscore; "rp__x" stops at 3 without a digit, and "rp_12" runs
    // to its end, so both remain free for users.
    return at > 3 && at < lower.size() && lower[at] == '_';
}

} // namespace

// Case does not matter, since the name is folded before the search: "Select" is found for every
// kind. A null or empty name gives 0.
int KLT_IsSqlReservedWord(KLT_U32 server_type, const char *name)
{
    std::string word = Lower(name);
    switch (server_type) {
    case KLT_SQL_SERVER_POSTGRESQL:
        return Contains(kPostgreSqlWords, word);
    case KLT_SQL_SERVER_MYSQL:
        return Contains(kMariaDbWords, word);
    case KLT_SQL_SERVER_SQLITE:
        return Contains(kSqliteWords, word);
    default:
        // Kinds without a list of their own: a word reserved by any of the three.
        return Contains(kPostgreSqlWords, word) || Contains(kMariaDbWords, word) || Contains(kSqliteWords, word);
    }
}

std::vector<std::string> KLT_GetSqlReservedWords(KLT_U32 server_type)
{
    std::vector<std::string> out;
    // The generic lambda is instantiated once per list, as arrays of different lengths are
    // different types; the insert builds a std::string from each entry.
    auto add = [&out](const auto &words) { out.insert(out.end(), std::begin(words), std::end(words)); };
    if (server_type == KLT_SQL_SERVER_POSTGRESQL || server_type == KLT_SQL_SERVER_MSSQL || server_type == KLT_SQL_SERVER_OTHER)
        add(kPostgreSqlWords);
    if (server_type == KLT_SQL_SERVER_MYSQL || server_type == KLT_SQL_SERVER_MSSQL || server_type == KLT_SQL_SERVER_OTHER)
        add(kMariaDbWords);
    if (server_type == KLT_SQL_SERVER_SQLITE || server_type == KLT_SQL_SERVER_MSSQL || server_type == KLT_SQL_SERVER_OTHER)
        add(kSqliteWords);
    // The joined lists are sorted first because std::unique only drops equal neighbours. "select"
    // is in all three lists and is left once in the union.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

KLT_U32 KLT_SqlManager::GetMaxNameLength() const
{
    // PostgreSQL does not refuse a longer name but shortens it, so two names that differ only
    // after the 63rd byte would mean the same table. The limit lets CheckTableName refuse such
    // names beforehand.
    switch (GetServerType()) {
    case KLT_SQL_SERVER_POSTGRESQL:
        return 63; // longer names are cut
    case KLT_SQL_SERVER_MYSQL:
        return 64;
    default:
        return 128;
    }
}

// Gives the spelling under which the database keeps an unquoted name: "Sales" becomes "sales" on
// PostgreSQL and stays "Sales" elsewhere. The name is not checked here, and null gives an empty
// string.
std::string KLT_SqlManager::GetStoredName(const char *name) const
{
    // PostgreSQL folds names that are not quoted to lower case.
    return GetServerType() == KLT_SQL_SERVER_POSTGRESQL ? Lower(name) : std::string(name ? name : "");
}

// Returns 1 for a usable name and 0 otherwise. The tests run in order and the first that fails
// supplies the text in why, which may be null when the caller needs no reason.
int KLT_SqlManager::CheckTableName(const char *name, std::string *why) const
{
    auto refuse = [why](const std::string &text) {
        if (why)
            *why = text;
        return 0;
    };
    // This test has to stay first: the later ones pass name to std::strlen and join it to strings
    // without a null check of their own.
    if (!KLT_IsSqlIdentifier(name))
        return refuse("The table name must consist of letters, digits and underscores only and must not begin "
                      "with a digit.");
    // The limit itself is allowed: on PostgreSQL 63 characters pass and 64 are refused.
    if (std::strlen(name) > GetMaxNameLength())
        return refuse("The table name is longer than the database allows (" + std::to_string(GetMaxNameLength()) +
                      " characters).");
    // The name is folded for every kind, even where GetStoredName keeps its case, so "RP_7_Tree"
    // is refused everywhere.
    if (IsReportDatabaseName(Lower(name)))
        return refuse(std::string("The table name \"") + name +
                      "\" is reserved for the tables of the reports database; choose another name.");
    if (KLT_IsSqlReservedWord(GetServerType(), name))
        return refuse(std::string("The table name \"") + name +
                      "\" is reserved by the database (an SQL key word); choose another name.");
    // Clears a reason left from an earlier call, so that a caller who reuses the string does not
    // see it beside a success.
    if (why)
        why->clear();
    return 1;
}

// Only the whole word is translated, in any case: on PostgreSQL "DateTime" becomes "TIMESTAMP",
// while "DATETIME(6)" and all other types come back unchanged. Null gives an empty string.
std::string KLT_SqlManager::GetColumnType(const char *type) const
{
    std::string text = type ? type : "";
    // Dates with times: PostgreSQL has no DATETIME; its TIMESTAMP takes the same texts.
    if (GetServerType() == KLT_SQL_SERVER_POSTGRESQL && Lower(type) == "datetime")
        return "TIMESTAMP";
    return text;
}
