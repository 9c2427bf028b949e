/*
 * Installs and removes a per-user desktop entry that offers the running program as an action on
 * folders. Registering checks its input, makes the applications directory, writes the whole entry
 * to a temporary file and renames it over the final name; unregistering deletes that name. Both
 * take the path from one function, so they meet on the same file. A failure returns 0 and leaves a
 * code in *error, with permission-like errno values folded into one.
 */
#include "VRM_ShellExtension.h"

#include "KLT_Report.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string ApplicationsDir()
{
    const char *data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, and the default below HOME is used instead.
    if (data && data[0] == '/')
        return std::string(data) + "/applications";
    const char *home = std::getenv("HOME");
    return std::string(home && home[0] ? home : "/") + "/.local/share/applications";
}

KLT_U32 MapError(int code)
{
    return code == EACCES || code == EPERM || code == EROFS || code == ENOTDIR ? VRM_ERR_SHELLEXT_DENIED
                                                                              : static_cast<KLT_U32>(code);
}

// Creates the directory and its missing parents (0700 for new ones).
int MakeDirs(const std::string &dir)
{
    // Starting at 1 skips the leading slash: /home/u makes /home, then /home/u. EEXIST is no
    // failure, so parents that exist are passed over.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return errno;
    }
    return 0;
}

// Escapes a text for a string value of a desktop file.
std::string EscapeValue(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

bool HasControl(const std::string &text)
{
    // The bytes are read as unsigned; as signed values, UTF-8 bytes from 0x80 up would be negative
    // and count as control characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

// The product type is ignored: registering for a second type replaces the entry of the first, and
// unregistering either removes it.
std::string VRM_GetShellExtensionPath(KLT_U32)
{
    return ApplicationsDir() + "/orvandi-analyze.desktop";
}

// Two layers of escaping in a fixed order: a$b is first quoted as "a\$b", then EscapeValue doubles
// the backslash, giving "a\\$b". A percent sign is doubled because it starts a field code in Exec.
// An empty result means that the text was refused.
std::string VRM_QuoteDesktopExecArg(const std::string &text)
{
    if (text.empty() || HasControl(text))
        return "";
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return EscapeValue(quoted);
}

int VRM_RegisterShellExtension(KLT_U32 product_type, const char *root_dir, const char *menu_text, const char *verb,
                               KLT_U32 *error)
{
    KLT_U32 dummy = 0;
    if (!error)
        error = &dummy;
    *error = 0;
    char exe[PATH_MAX] = {};
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string program = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    std::string exec = VRM_QuoteDesktopExecArg(program);
    std::string name = menu_text ? menu_text : "";
    std::string action = verb && verb[0] ? verb : "analyze";
    if (exec.empty() || name.empty() || HasControl(name) || HasControl(action)) {
        *error = EINVAL;
        return 0;
    }
    // Added after quoting, which would have doubled the percent sign and made %F plain text.
    exec += " --analyze %F";
    std::string dir = ApplicationsDir();
    if (int code = MakeDirs(dir)) {
        *error = MapError(code);
        return 0;
    }
    std::string icon = std::string(root_dir ? root_dir : "") + "/orvmain.png";
    std::string text = "[Desktop Entry]\nType=Application\nName=" + EscapeValue(name) + "\nExec=" + exec +
                       "\nMimeType=inode/directory;\nNoDisplay=true\nTerminal=false\n";
    // An unreadable icon is no error; the entry is then written without the Icon key.
    if (root_dir && root_dir[0] && !HasControl(icon) && access(icon.c_str(), R_OK) == 0)
        text += "Icon=" + EscapeValue(icon) + "\n";
    text += "Actions=" + action + ";\n\n[Desktop Action " + action + "]\nName=" + EscapeValue(name) + "\nExec=" + exec + "\n";
    std::string path = VRM_GetShellExtensionPath(product_type);
    std::string temp = path + ".tmp-" + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = MapError(errno);
        return 0;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            *error = MapError(errno ? errno : EIO);
            close(fd);
            unlink(temp.c_str());
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    // The data is flushed before the rename, so the final name does not come to point at a
    // half-written entry. errno is read before unlink can change it.
    if (fsync(fd) != 0 || close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        *error = MapError(errno);
        unlink(temp.c_str());
        return 0;
    }
    return 1;
}

int VRM_UnregisterShellExtension(KLT_U32 product_type, KLT_U32 *error)
{
    KLT_U32 dummy = 0;
    if (!error)
        error = &dummy;
    *error = 0;
    std::string path = VRM_GetShellExtensionPath(product_type);
    if (unlink(path.c_str()) == 0)
        return 1;
    *error = errno == ENOENT ? VRM_ERR_SHELLEXT_MISSING : MapError(errno);
    return 0;
}
