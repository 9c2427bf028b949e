/*
 * Maps a file extension to a display category and lists the categories by index. A single constant
 * table supplies both: its rows give the category order, and its extension strings are split into
 * a hash map on the first lookup. Extensions that are missing, too long or not listed fall into
 * the last category.
 */
#include "KLT_FileTypes.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

struct FileTypeGroup
{
    const char *name;
    const char *extensions; // upper case, blank-separated
};

// The row order sets the index seen by callers, and the default module derives its ids from it.
// Entries must be upper case and at most 16 characters long, or the lookup cannot match them. The
// last row has no extensions because it is reached only as the fallback.
constexpr FileTypeGroup kGroups[] = {
    {"Images, Pictures and Graphic Files",
     "JPG JPEG JPE PNG GIF BMP TIF TIFF WEBP SVG SVGZ ICO HEIC HEIF AVIF RAW CR2 CR3 NEF ARW DNG ORF PSD XCF EPS AI PCX TGA "
     "PPM PGM PBM XPM JXL"},
    {"Documents, Books and Help Files",
     "DOC DOCX DOT DOTX ODT OTT RTF TXT TEXT PDF XLS XLSX XLSM ODS PPT PPTX PPS ODP ODG EPUB MOBI AZW AZW3 DJVU CHM HLP MD "
     "RST TEX CSV TSV PS XPS ONE PAGES NUMBERS KEY WPD WPS"},
    {"Music and Audio Files", "MP3 WAV FLAC OGG OGA OPUS AAC M4A M4B WMA AIFF AIF MID MIDI APE AU WV MKA AC3 DTS AMR"},
    {"Movies, Clips and Video Files",
     "MP4 MKV AVI MOV WMV FLV WEBM MPG MPEG MPE M4V 3GP 3G2 VOB OGV M2TS MTS ASF RM RMVB DIVX F4V"},
    {"Archive, Backup and Disk Image Files",
     "ZIP RAR 7Z TAR GZ TGZ BZ2 TBZ2 XZ TXZ ZST LZ LZMA LZ4 Z CAB ARJ ISO IMG DMG VHD VHDX VMDK VDI QCOW2 BAK BACKUP DEB "
     "RPM APK WIM CPIO SQUASHFS"},
    {"Program and Library Files", "EXE DLL SO BIN ELF MSI COM A O KO JAR WAR CLASS PYC APPIMAGE SYS DRV OCX LIB"},
    {"Source Code and Script Files",
     "C CC CPP CXX H HH HPP HXX CS JAVA PY RB GO RS JS MJS TSX JSX SH BASH ZSH PL PM PHP LUA SWIFT KT KTS SCALA R M MM "
     "ASM S CMAKE MAK BAT PS1 VB VBS SQL"},
    {"Web Pages and Internet Files", "HTML HTM XHTML CSS XML JSON YAML YML MHT MHTML URL EML MSG"},
    {"Database Files", "DB SQLITE SQLITE3 MDB ACCDB DBF FDB NSF ODB FRM IBD MYD MYI"},
    {"Font Files", "TTF OTF TTC WOFF WOFF2 PFB PFM FON FNT"},
    {"Temporary and Log Files", "TMP TEMP LOG SWP SWO CACHE OLD PART CRDOWNLOAD DMP"},
    {KLT_OTHER_FILES_CATEGORY, ""},
};

// Built once, on the first call, and deliberately never deleted, so it stays usable until the
// process ends. The keys are views into the table's string literals, which live as long as the
// program.
const std::unordered_map<std::string_view, const char *> &Index()
{
    static const auto *index = [] {
        auto *map = new std::unordered_map<std::string_view, const char *>();
        for (const auto &g : kGroups) {
            std::string_view all(g.extensions);
            size_t pos = 0;
            // For "DB SQLITE" the first pass takes "DB" and moves to position 3; the second finds
            // no blank, takes "SQLITE" and ends the loop.
            while (pos < all.size()) {
                size_t end = all.find(' ', pos);
                if (end == std::string_view::npos)
                    end = all.size();
                // Skips the empty piece between two blanks. If an extension is listed twice,
                // emplace keeps the first category.
                if (end > pos)
                    map->emplace(all.substr(pos, end - pos), g.name);
                pos = end + 1;
            }
        }
        return map;
    }();
    return *index;
}

} // namespace

// Expects the extension without its dot. Only ASCII letters are raised, so "jpg" is looked up as
// "JPG" whatever the locale.
const char *VRM_GetFileTypeCategory(const char *ext)
{
    if (!ext || !*ext)
        return KLT_OTHER_FILES_CATEGORY;
    char upper[16];
    size_t n = 0;
    for (; ext[n]; ++n) {
        // Sixteen characters fill the buffer; a seventeenth ends the search before anything is
        // written past it.
        if (n >= sizeof upper)
            return KLT_OTHER_FILES_CATEGORY; // longer than any listed extension
        char c = ext[n];
        upper[n] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    auto it = Index().find(std::string_view(upper, n));
    return it == Index().end() ? KLT_OTHER_FILES_CATEGORY : it->second;
}

KLT_U32 VRM_GetFileTypeCategoryCount() { return static_cast<KLT_U32>(sizeof kGroups / sizeof kGroups[0]); }

// An index past the end gives an empty string, not null.
const char *VRM_GetFileTypeCategoryName(KLT_U32 index)
{
    return index < VRM_GetFileTypeCategoryCount() ? kGroups[index].name : "";
}
