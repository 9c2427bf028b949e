// The product configuration: which product runs, where its directories and web pages are.
//
// Linux layout: the installation's data under <prefix>/share/orvandi (RootDir, HttpdDir) and
// plug-ins under <prefix>/lib/orvandi/plugins; the configuration files under
// $XDG_CONFIG_HOME/orvandi (default ~/.config/orvandi), named after the program.
#pragma once

#include "KLT_Object.h"
#include "VRM_RecordFields.h"

class KLT_ConfigObj;

// Product types of this system; the two sibling products of the platform use their own.
inline constexpr KLT_U32 VRM_PRODUCT_ORVANDI = 301;
inline constexpr KLT_U32 VRM_PRODUCT_ORVANDI_SERVER = 302;
// Version recorded in saved configurations.
inline constexpr const char *VRM_PRODUCT_VERSION = "1.0.0";

class VRM_Config : public KLT_Object
{
public:
    VRM_Config();
    VRM_Config(const VRM_Config &) = default;
    VRM_Config &operator=(const VRM_Config &) = default;
    ~VRM_Config() override = default;

    // Fills the product's identity, directories and addresses for the program; 0 when the
    // configuration directory cannot be found or created.
    int Init(const char *program_name);
    // Reads the product configuration file. A missing file is written with the values of
    // Init; a damaged one is kept beside (renamed "<name>.corrupt-<time>"), reported, and
    // replaced the same way. 0 only when the file can be neither read nor written.
    int LoadConfig();
    int SaveConfig();
    int Serialize(KLT_ConfigObj *obj);
    int Deserialize(KLT_ConfigObj *obj);

    const char *GetProductName() const;
    const char *GetProductUrl() const;
    // "<product> <version>, <vendor> (<vendor page>)".
    const char *GetReportVendorInfo() const;
    // Directory of the configuration files (with no trailing "/").
    const char *GetConfigDir() const { return m_configDir; }

    int IsTallowmere() const { return m_ProductType >= 201 && m_ProductType <= 204; }
    int IsBrightwell() const { return m_ProductType >= 401 && m_ProductType <= 404; }

    const char *GetSavedProductVersion() const { return m_SavedProductVersion; }
    void GetSavedProductVersion(const char *text) { KLT_StrCopy(m_SavedProductVersion, text, sizeof m_SavedProductVersion); }

    template <class V> void VisitFields(V &v)
    {
        v("ProductType", m_ProductType);
        v("CommandMode", m_CommandMode);
        v("SaveTime", m_SaveTime);
        v("ConfigFileName", m_ConfigFileName);
        v("SavedProductVersion", m_SavedProductVersion);
        v("RootDir", m_RootDir);
        v("HttpdDir", m_HttpdDir);
        v("PluginsDir", m_PluginsDir);
        v("WebServerName", m_WebServerName);
        v("WebDirectory", m_WebDirectory);
        v("WebPortNumber", m_WebPortNumber);
        v("UpdateServerName", m_UpdateServerName);
        v("UpdateResourceName", m_UpdateResourceName);
        v("UpdatePortNumber", m_UpdatePortNumber);
        v("OnlineHelpUrl", m_OnlineHelpUrl);
        v("ReleaseNotesUrl", m_ReleaseNotesUrl);
        v("ProductPageUrl", m_ProductPageUrl);
        v("ControlPort", m_ControlPort);
        v("WebAccessPort", m_WebAccessPort);
        v("OemProductName", m_OemProductName);
        v("OemProductUrl", m_OemProductUrl);
        v("OemVendorName", m_OemVendorName);
        v("OemVendorUrl", m_OemVendorUrl);
    }

    VRM_VALUE(KLT_U32, ProductType)
    VRM_VALUE(int, CommandMode)
    VRM_VALUE(KLT_U64, SaveTime)
    VRM_TEXT(ConfigFileName, 260)
private:
    char m_SavedProductVersion[260] = {};
    VRM_TEXT(RootDir, 260)
    VRM_TEXT(HttpdDir, 260)
    VRM_TEXT(PluginsDir, 260)
    VRM_TEXT(WebServerName, 260)
    VRM_TEXT(WebDirectory, 260)
    VRM_VALUE(KLT_U16, WebPortNumber)
    VRM_TEXT(UpdateServerName, 260)
    VRM_TEXT(UpdateResourceName, 260)
    VRM_VALUE(KLT_U16, UpdatePortNumber)
    VRM_TEXT(OnlineHelpUrl, 260)
    VRM_TEXT(ReleaseNotesUrl, 260)
    VRM_TEXT(ProductPageUrl, 260)
    VRM_VALUE(KLT_U16, ControlPort)
    VRM_VALUE(KLT_U16, WebAccessPort)
    VRM_TEXT(OemProductName, 260)
    VRM_TEXT(OemProductUrl, 260)
    VRM_TEXT(OemVendorName, 260)
    VRM_TEXT(OemVendorUrl, 260)
    char m_extra1[260] = {};
    char m_extra2[260] = {};
    // Not part of the stored record: the directory of the configuration files.
    char m_configDir[4096] = {};
    mutable char m_vendorInfo[1024] = {};
};

// Directory for configuration files of the product: $XDG_CONFIG_HOME/orvandi, or
// $HOME/.config/orvandi; created (0700) when missing. 0 when neither variable gives a path.
int VRM_GetConfigDir(char *buffer, KLT_U32 size);
// Keeps a damaged file beside its path under a new name ("<path>.corrupt-<unix time>"),
// written into kept; 0 when it cannot be renamed.
int VRM_KeepCorruptFile(const char *path, char *kept, KLT_U32 size);
