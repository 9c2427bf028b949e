// The documents of the exporters, one writer per report format behind one interface: a head,
// a key-value block, a category table and an item table of the size tree, written in that
// order and streamed row by row.
#pragma once

#include "KLT_Types.h"

#include <memory>
#include <string>
#include <vector>

class VRM_Config;

// Report format codes.
inline constexpr KLT_U32 KLT_FORMAT_HTML = 0;
inline constexpr KLT_U32 KLT_FORMAT_TEXT = 1;
inline constexpr KLT_U32 KLT_FORMAT_CSV = 2;
inline constexpr KLT_U32 KLT_FORMAT_REPORT_FILE = 3;
inline constexpr KLT_U32 KLT_FORMAT_XML = 5;
inline constexpr KLT_U32 KLT_FORMAT_PDF = 6;
inline constexpr KLT_U32 KLT_FORMAT_EXCEL = 9;
inline constexpr KLT_U32 KLT_FORMAT_JSON = 14;

// File extension of a format without the dot ("html", "txt", ...); "" for an unknown code.
const char *KLT_GetExportExtension(KLT_U32 format);

// One field of the key-value block: a caption, the text shown to people and the raw value
// for the machine-read formats (CSV, XML, JSON; a number for Excel when numeric is set).
struct KLT_ExportField
{
    std::string caption;
    std::string display;
    std::string raw;
    int numeric = 0;
};

struct KLT_ExportCategory
{
    std::string name;
    KLT_U32 files = 0;
    KLT_U64 space = 0;
};

// One entry of the size tree.
struct KLT_ExportItem
{
    KLT_U32 level = 1;        // 1 for the entries of the exported directory
    int directory = 0;
    const std::string *path = nullptr; // full path (raw bytes)
    KLT_U32 files = 0;
    KLT_U64 space = 0;
    double percent = 0;       // share of the parent directory's space
    KLT_AbsTime modified = 0;
    const char *owner = nullptr; // null when the report shows no owners
};

class KLT_ExportSink
{
public:
    virtual ~KLT_ExportSink() = default;
    // Creates the pending output; 0 (logged) when it cannot.
    virtual int Begin(const char *path, const char *title, KLT_U32 *error) = 0;
    virtual int WriteFields(const char *caption, const std::vector<KLT_ExportField> &fields) = 0;
    // Categories with their share of total_space; caption names the category column.
    virtual int WriteCategories(const char *title, const char *caption, const std::vector<KLT_ExportCategory> &rows,
                                KLT_U64 total_space) = 0;
    // The item table: with_owner adds the owner column.
    virtual int BeginItems(const char *title, int with_owner) = 0;
    virtual int WriteItem(const KLT_ExportItem &item) = 0;
    virtual int EndItems() = 0;
    // Finishes the document and puts it at its path; 0 (no file) on failure.
    virtual int Finish(KLT_U32 *error) = 0;
};

// The writer of a format (0, 1, 2, 5, 6, 9 or 14), or null. source names the caller in logs.
std::unique_ptr<KLT_ExportSink> KLT_CreateExportSink(KLT_U32 format, VRM_Config *config, const char *source);

template <class T> class KLT_NameHashTable;
struct tagKLT_CLS_CATEGORY;

// The categories of a classifier's table, largest first (equal sizes by name); 0 for null.
int KLT_CollectCategories(const KLT_NameHashTable<tagKLT_CLS_CATEGORY *> *table, std::vector<KLT_ExportCategory> *rows);
