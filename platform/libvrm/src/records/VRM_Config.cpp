/*
 * Builds the product configuration, finds its place on disk, and loads or saves it. Init sets the
 * defaults and the file name, so it must succeed before LoadConfig or SaveConfig is useful.
 * LoadConfig reads into a copy, puts back the values that belong to the installation, and only
 * then replaces the live object. If the file is missing, or is damaged and could be renamed out of
 * the way, the current values are saved as a new file.
 */
#include "VRM_Config.h"

#include "KLT_ConfigObj.h"
#include "KLT_Report.h"
#include "KLT_Time.h"
#include "VRM_FieldIo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ORV_INSTALL_PREFIX
// Used only when the build does not define a prefix; Init derives the share, httpd and plugin
// directories from it.
#define ORV_INSTALL_PREFIX "/usr/local"
#endif

namespace {

constexpr const char *kProductDir = "orvandi";

// Creates the directory and any missing parents (mode 0700).
bool MakeDir(const std::string &path)
{
    struct stat st;
    // An existing path ends the recursion, and it must be a directory: a plain file of that name
    // is a failure.
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    size_t slash = path.rfind('/');
    // Parents are made first, from the top down. For /home/u/.config/orvandi with only /home/u
    // present, the calls go up to /home/u, then create .config and after it orvandi. The test for
    // slash > 0 stops the climb at the root.
    if (slash != std::string::npos && slash > 0 && !MakeDir(path.substr(0, slash)))
        return false;
    // Another process may create the directory between the stat above and this call, so EEXIST is
    // accepted if a directory is there now.
    return mkdir(path.c_str(), 0700) == 0 || (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

} // namespace

int VRM_GetConfigDir(char *buffer, KLT_U32 size)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    std::string base;
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    const char *home = std::getenv("HOME");
    // Only absolute values count; a relative XDG_CONFIG_HOME is passed over in favour of HOME.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else if (home && home[0] == '/') {
        base = home;
        if (base.size() > 1 && base.back() == '/')
            base.pop_back();
        base += "/.config";
        if (!MakeDir(base))
            return 0;
    } else {
        return 0;
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // Trailing slashes are gone by now, so /cfg// becomes /cfg/orvandi. The root is treated as
    // empty, giving /orvandi rather than a double slash.
    std::string dir = (base == "/" ? "" : base) + "/" + kProductDir;
    // The comparison is >= because the terminating zero needs a byte too. Testing the length first
    // avoids creating a directory whose path could not be returned.
    if (dir.size() >= size || !MakeDir(dir))
        return 0;
    KLT_StrCopy(buffer, dir.c_str(), size);
    return 1;
}

int VRM_KeepCorruptFile(const char *path, char *kept, KLT_U32 size)
{
    if (!path)
        return 0;
    std::string target = std::string(path) + ".corrupt-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    // The rename would replace an existing file, so a second damaged file within the same second
    // gets a suffix: after .corrupt-1000 comes .corrupt-1000-1, then -2.
    for (int n = 1; access(target.c_str(), F_OK) == 0 && n < 1000; ++n)
        target = std::string(path) + ".corrupt-" + std::to_string(static_cast<long long>(std::time(nullptr))) + "-" +
                 std::to_string(n);
    if (rename(path, target.c_str()) != 0)
        return 0;
    if (kept && size)
        KLT_StrCopy(kept, target.c_str(), size);
    return 1;
}

VRM_Config::VRM_Config()
{
    m_ProductType = VRM_PRODUCT_ORVANDI;
    m_nValid = 1;
}

int VRM_Config::Init(const char *program_name)
{
    // The name becomes part of a file name below, so a slash would point outside the configuration
    // directory.
    if (!program_name || !*program_name || std::strchr(program_name, '/'))
        return 0;
    m_ProductType = std::strcmp(program_name, "orvserver") == 0 ? VRM_PRODUCT_ORVANDI_SERVER : VRM_PRODUCT_ORVANDI;
    m_CommandMode = 0;
    GetSavedProductVersion(VRM_PRODUCT_VERSION);
    std::string prefix = ORV_INSTALL_PREFIX;
    SetRootDir((prefix + "/share/orvandi").c_str());
    SetHttpdDir((prefix + "/share/orvandi/httpd").c_str());
    SetPluginsDir((prefix + "/lib/orvandi/plugins").c_str());
    SetWebServerName("www.orvandi.example");
    SetWebDirectory("/");
    m_WebPortNumber = 443;
    SetUpdateServerName("updates.orvandi.example");
    SetUpdateResourceName("/current-version.txt");
    m_UpdatePortNumber = 443;
    SetOnlineHelpUrl("https://www.orvandi.example/help/");
    SetReleaseNotesUrl("https://www.orvandi.example/release-notes/");
    SetProductPageUrl("https://www.orvandi.example/");
    m_ControlPort = 9610;
    m_WebAccessPort = 9611;
    if (!VRM_GetConfigDir(m_configDir, sizeof m_configDir)) {
        KLT_REPORT(KLT_LOG_ERROR, "VRM_Config::Init: cannot find the configuration directory (set HOME or XDG_CONFIG_HOME)");
        return 0;
    }
    std::string file = std::string(m_configDir) + "/" + program_name + ".msx";
    if (file.size() >= sizeof m_ConfigFileName) {
        KLT_REPORT(KLT_LOG_ERROR, "VRM_Config::Init: configuration path too long - %s", file.c_str());
        return 0;
    }
    // Set last, so a failed Init does not set a new file name. For orvserver the file is
    // orvserver.msx in the configuration directory.
    SetConfigFileName(file.c_str());
    return 1;
}

const char *VRM_Config::GetProductName() const { return m_OemProductName[0] ? m_OemProductName : "Orvandi"; }
const char *VRM_Config::GetProductUrl() const { return m_OemProductUrl[0] ? m_OemProductUrl : m_ProductPageUrl; }

const char *VRM_Config::GetReportVendorInfo() const
{
    const char *vendor = m_OemVendorName[0] ? m_OemVendorName : "Orvandi";
    // Falls back in steps: the vendor's address, then the re-branded product address, then the
    // product page.
    const char *url = m_OemVendorUrl[0] ? m_OemVendorUrl : GetProductUrl();
    // The text lives in a buffer of this object, so the next call overwrites what an earlier
    // returned pointer shows. Text that is too long is cut.
    std::snprintf(m_vendorInfo, sizeof m_vendorInfo, "%s %s, %s (%s)", GetProductName(), VRM_PRODUCT_VERSION, vendor, url);
    return m_vendorInfo;
}

int VRM_Config::Serialize(KLT_ConfigObj *obj) { return VRM_WriteFields(*this, obj); }

int VRM_Config::Deserialize(KLT_ConfigObj *obj)
{
    // Reading into a copy keeps this object unchanged if the fields cannot be read.
    VRM_Config read(*this);
    if (!VRM_ReadFields(read, obj))
        return 0;
    *this = read;
    return 1;
}

int VRM_Config::SaveConfig()
{
    KLT_ConfigObj obj("ProductConfig");
    // Set before Serialize so that the fields are written from the updated object. The new time
    // stays in memory even if the save fails.
    m_SaveTime = KLT_GetAbsTime();
    GetSavedProductVersion(VRM_PRODUCT_VERSION);
    KLT_U32 error = 0;
    if (!Serialize(&obj) || !obj.Save(m_ConfigFileName, KLT_GetDck(), &error)) {
        KLT_REPORT(KLT_LOG_ERROR, "VRM_Config::SaveConfig: cannot save the product configuration - %s (%s)", m_ConfigFileName,
                   KLT_GetConfigErrorText(error));
        return 0;
    }
    return 1;
}

int VRM_Config::LoadConfig()
{
    if (!m_ConfigFileName[0])
        return 0;
    KLT_ConfigObj obj("ProductConfig");
    KLT_U32 error = 0;
    if (obj.Load(m_ConfigFileName, KLT_GetDck(), &error)) {
        // The installation's identity and directories come from Init; the file keeps what
        // the user or an installer may change (addresses, ports, re-branding).
        VRM_Config read(*this);
        if (read.Deserialize(&obj)) {
            // Whatever the file says, these values stay as Init set them. The file name matters
            // most: a different one would send later saves elsewhere.
            read.m_ProductType = m_ProductType;
            read.SetConfigFileName(m_ConfigFileName);
            read.SetRootDir(m_RootDir);
            read.SetHttpdDir(m_HttpdDir);
            read.SetPluginsDir(m_PluginsDir);
            *this = read;
            return 1;
        }
        error = KLT_CFG_ERR_FORMAT;
    }
    if (error != KLT_CFG_ERR_NOT_FOUND) {
        char kept[4096] = {};
        // A read error says nothing about the content, so the file is left in place and loading
        // fails. Any other error means damage, and the file is renamed first; if that fails,
        // returning here keeps SaveConfig from overwriting it.
        if (error == KLT_CFG_ERR_READ || !VRM_KeepCorruptFile(m_ConfigFileName, kept, sizeof kept)) {
            KLT_REPORT(KLT_LOG_ERROR, "VRM_Config::LoadConfig: cannot read the product configuration - %s (%s)",
                       m_ConfigFileName, KLT_GetConfigErrorText(error));
            return 0;
        }
        KLT_REPORT(KLT_LOG_ERROR, "VRM_Config::LoadConfig: damaged product configuration kept as %s (%s)", kept,
                   KLT_GetConfigErrorText(error));
    }
    // Reached when there was no file or the damaged one was moved. This object still holds its
    // values from before the load, so these are written, and a successful save counts as a
    // successful load.
    return SaveConfig();
}
