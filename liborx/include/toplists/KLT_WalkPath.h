// The path of the item a top-list walk stands at, in one buffer: a directory's path stays in
// place while the names below it are appended behind it.
#pragma once

#include <cstring>
#include <string>

class KLT_WalkPath
{
public:
    static constexpr size_t kSize = 4096;

    KLT_WalkPath() : m_text(kSize, '\0') {}

    // The buffer of kSize bytes, for the start directory's full name.
    char *Data() { return &m_text[0]; }
    // The name (null: empty) behind the first parent bytes, with a '/' between unless the
    // parent ends in one; its length to total. False, the path as it was, when it does not fit.
    bool Append(size_t parent, const char *name, size_t *total)
    {
        name = name ? name : "";
        size_t n = std::strlen(name);
        size_t sep = parent > 0 && m_text[parent - 1] != '/' ? 1 : 0;
        *total = parent + sep + n;
        if (*total >= kSize)
            return false;
        if (sep)
            m_text[parent] = '/';
        std::memcpy(&m_text[parent + sep], name, n);
        m_text[*total] = 0;
        return true;
    }
    // The path cut to its first length bytes.
    const char *Cut(size_t length)
    {
        m_text[length] = 0;
        return m_text.c_str();
    }
    const char *Text() const { return m_text.c_str(); }

private:
    std::string m_text;
};
