// Files: the abstract file interface, the wrapper KLT_File that forwards to a platform file
// made by KLT_CreateFile, and the open modes.
//
// Error codes are the system's errno values, except KLT_FILE_ERR_NO_FILE. Writes are buffered;
// Flush writes the buffer out, Close flushes and closes.
#pragma once

#include "KLT_Object.h"
#include "KLT_Types.h"

// No platform file object could be made.
inline constexpr KLT_U32 KLT_FILE_ERR_NO_FILE = 100137;

// Open mode bits.
inline constexpr KLT_U32 KLT_FILE_READ = 0x0001;
inline constexpr KLT_U32 KLT_FILE_WRITE = 0x0004;
inline constexpr KLT_U32 KLT_FILE_SHARE = 0x0010;     // kept for callers; no effect
inline constexpr KLT_U32 KLT_FILE_CREATE = 0x0200;    // create when missing
inline constexpr KLT_U32 KLT_FILE_TRUNCATE = 0x0400;  // empty an existing file
inline constexpr KLT_U32 KLT_FILE_APPEND = 0x0800;    // every write goes to the end
inline constexpr KLT_U32 KLT_FILE_EXCLUSIVE = 0x1000; // fail when the file exists
inline constexpr KLT_U32 KLT_FILE_PRIVATE = 0x2000;   // a new file gets mode 0600, not 0666 & ~umask
// Create or truncate for writing (1556).
inline constexpr KLT_U32 KLT_FILE_MODE_CREATE = KLT_FILE_WRITE | KLT_FILE_SHARE | KLT_FILE_CREATE | KLT_FILE_TRUNCATE;
// Open an existing file for reading.
inline constexpr KLT_U32 KLT_FILE_MODE_READ = KLT_FILE_READ | KLT_FILE_SHARE;

// Bits of the attribute word of GetProperties.
inline constexpr KLT_U32 KLT_FILE_ATTR_READONLY = 0x01;
inline constexpr KLT_U32 KLT_FILE_ATTR_HIDDEN = 0x02;
inline constexpr KLT_U32 KLT_FILE_ATTR_DIRECTORY = 0x10;
inline constexpr KLT_U32 KLT_FILE_ATTR_SYMLINK = 0x400;

class KLT_VirtualFile : public KLT_Object
{
public:
    virtual int Open(const char *name, KLT_U32 mode, KLT_U32 *error) = 0;
    virtual int Read(void *buffer, KLT_U32 size, KLT_U32 *done, KLT_U32 *error) = 0;
    virtual int Write(const void *buffer, KLT_U32 size, KLT_U32 *done, KLT_U32 *error) = 0;
    // Reads one line without its end ("\n", or "\r\n"), cut to size - 1 bytes on a UTF-8
    // boundary (the rest of the line is skipped); 0 at the end of the file or on an error.
    virtual int ReadString(char *buffer, KLT_U32 size, KLT_U32 *error) = 0;
    // Writes the text and a line end ("\n").
    virtual int WriteString(const char *text) = 0;
    virtual int Seek(KLT_U32 high, KLT_U32 low, KLT_U32 *error) = 0;
    virtual int GetCurrentPos(KLT_U64 *pos) = 0;
    virtual int GetCurrentPos(KLT_U32 *high, KLT_U32 *low) = 0;
    virtual int GetFileSize(KLT_U64 *size, KLT_U32 *error) = 0;
    virtual int SetFileSize(KLT_U64 size, KLT_U32 *error) = 0;
    // Attribute bits, hard-link count and modification time (absolute time).
    virtual int GetProperties(KLT_U32 *attributes, KLT_U32 *links, KLT_U64 *modified) = 0;
    virtual KLT_U32 GetHardLinks() = 0;
    virtual int Flush() = 0;
    virtual int IsEof() = 0;
    // Formats into 8192 bytes (at most 8191 characters) and writes it as a line.
    virtual int WriteStringEx(const char *format, ...) KLT_PRINTF_FORMAT(2, 3) = 0;
    virtual int Close() = 0;
    // Writes the UTF-8 byte-order mark; only at the start of the file.
    virtual int AddHeaderUtf8(KLT_U32 *error) = 0;
};

// A new platform file object (not open), or null.
KLT_VirtualFile *KLT_CreateFile();

class KLT_File : public KLT_VirtualFile
{
public:
    KLT_File() { m_nValid = 1; }
    ~KLT_File() override;
    KLT_File(const KLT_File &) = delete;
    KLT_File &operator=(const KLT_File &) = delete;

    void Destroy() override { delete this; }
    // Keeps the mode and makes a new platform file (an open one is closed first).
    int Open(const char *name, KLT_U32 mode, KLT_U32 *error) override;
    int Read(void *buffer, KLT_U32 size, KLT_U32 *done, KLT_U32 *error) override
    {
        return m_file ? m_file->Read(buffer, size, done, error) : NoFile(error);
    }
    int Write(const void *buffer, KLT_U32 size, KLT_U32 *done, KLT_U32 *error) override
    {
        return m_file ? m_file->Write(buffer, size, done, error) : NoFile(error);
    }
    int ReadString(char *buffer, KLT_U32 size, KLT_U32 *error) override
    {
        return m_file ? m_file->ReadString(buffer, size, error) : NoFile(error);
    }
    int WriteString(const char *text) override { return m_file ? m_file->WriteString(text) : 0; }
    int Seek(KLT_U32 high, KLT_U32 low, KLT_U32 *error) override
    {
        return m_file ? m_file->Seek(high, low, error) : NoFile(error);
    }
    int GetCurrentPos(KLT_U64 *pos) override { return m_file ? m_file->GetCurrentPos(pos) : 0; }
    int GetCurrentPos(KLT_U32 *high, KLT_U32 *low) override { return m_file ? m_file->GetCurrentPos(high, low) : 0; }
    int GetFileSize(KLT_U64 *size, KLT_U32 *error) override
    {
        return m_file ? m_file->GetFileSize(size, error) : NoFile(error);
    }
    int SetFileSize(KLT_U64 size, KLT_U32 *error) override
    {
        return m_file ? m_file->SetFileSize(size, error) : NoFile(error);
    }
    int GetProperties(KLT_U32 *attributes, KLT_U32 *links, KLT_U64 *modified) override
    {
        return m_file ? m_file->GetProperties(attributes, links, modified) : 0;
    }
    KLT_U32 GetHardLinks() override { return m_file ? m_file->GetHardLinks() : 0; }
    int Flush() override { return m_file ? m_file->Flush() : 0; }
    int IsEof() override { return m_file ? m_file->IsEof() : 1; }
    int WriteStringEx(const char *format, ...) override KLT_PRINTF_FORMAT(2, 3);
    int Close() override;
    int AddHeaderUtf8(KLT_U32 *error) override { return m_file ? m_file->AddHeaderUtf8(error) : NoFile(error); }

    // Position as one number; 0xFFFFFFFF when it cannot be read.
    KLT_U64 GetPos()
    {
        KLT_U32 high = 0, low = 0;
        if (!GetCurrentPos(&high, &low))
            return 0xFFFFFFFFu;
        return (static_cast<KLT_U64>(high) << 32) + low;
    }
    KLT_U32 GetPosHigh()
    {
        KLT_U32 high = 0, low = 0;
        return GetCurrentPos(&high, &low) ? high : 0xFFFFFFFFu;
    }
    int SetPos(KLT_U64 pos, KLT_U32 *error)
    {
        return Seek(static_cast<KLT_U32>(pos >> 32), static_cast<KLT_U32>(pos & 0xFFFFFFFFu), error);
    }
    KLT_U32 GetMode() const { return m_mode; }

private:
    static int NoFile(KLT_U32 *error)
    {
        if (error)
            *error = KLT_FILE_ERR_NO_FILE;
        return 0;
    }

    KLT_VirtualFile *m_file = nullptr;
    KLT_U32 m_mode = 0;
};
