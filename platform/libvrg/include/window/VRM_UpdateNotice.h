// The product-update notice of the main windows and the update dialog. Updates come with the
// distribution's packages: the dialog names the newer version and where its release notes are,
// and nothing is downloaded or installed.
#pragma once

#include <QToolButton>

class QWidget;
class VRM_Config;
class VRM_ConfigUser;
class VRM_Update;

// A flat button at the right of the menu bar: "Update Available", the version in its tool tip.
class VRM_UpdateNotice : public QToolButton
{
    Q_OBJECT
public:
    explicit VRM_UpdateNotice(QWidget *parent);
    // Takes the texts of the record.
    void SetUpdate(const VRM_Update *update);
};

// 1 when the record names a version newer than this program's.
int VRM_IsNewerProduct(const VRM_Update *update);
// Tells about a newer version in an information box (the record's product, version, date and,
// for an http or https address, its release notes). A record of no newer version shows nothing.
// 1; 0 for a null record.
int VRM_CheckProductUpdate(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user, VRM_Update *update);
