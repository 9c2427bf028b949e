/*
 * Tells the user that a newer product release exists, either as a tool button whose tooltip names
 * the version or as a message box. VRM_CheckProductUpdate gates on VRM_IsNewerProduct and then
 * builds plain text from the update record; nothing is downloaded or installed here. Strings taken
 * from the record are read as UTF-8.
 */
#include "VRM_UpdateNotice.h"

#include "KLT_Images.h"
#include "KLT_MessageBox.h"
#include "KLT_TextTools.h"
#include "VRM_Config.h"
#include "VRM_Product.h"
#include "VRM_Update.h"

#include <QIcon>
#include <QUrl>

namespace {

QString ProductName(const VRM_Update *update, VRM_Config *config)
{
    // An empty name in the record falls back to the built-in product name, looked up with type 0
    // when there is no config.
    if (update->GetProductName()[0])
        return QString::fromUtf8(update->GetProductName());
    return QString::fromUtf8(VRM_GetProductName(config ? config->GetProductType() : 0));
}

} // namespace

VRM_UpdateNotice::VRM_UpdateNotice(QWidget *parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIcon(QIcon::fromTheme("software-update-available", KLT_LoadIcon("ready_16px.png")));
    setIconSize(QSize(16, 16));
    setText("Update Available");
}

void VRM_UpdateNotice::SetUpdate(const VRM_Update *update)
{
    // A null update leaves the previous tooltip in place.
    if (!update)
        return;
    setToolTip(QString("Version %1 is available").arg(QString::fromUtf8(update->GetVersion())));
}

int VRM_IsNewerProduct(const VRM_Update *update)
{
    // A null record and an equal version both count as not newer.
    return update && KLT_GetAbsVersion(VRM_PRODUCT_VERSION) < update->GetAbsVersion() ? 1 : 0;
}

int VRM_CheckProductUpdate(QWidget *parent, VRM_Config *config, VRM_ConfigUser *, VRM_Update *update)
{
    // 0 means there was no record to compare; an up-to-date product and a shown message both
    // return 1.
    if (!update)
        return 0;
    if (!VRM_IsNewerProduct(update))
        return 1;
    QString text = QString("%1 %2 is available").arg(ProductName(update, config), QString::fromUtf8(update->GetVersion()));
    if (update->GetDate()[0])
        text += QString(" (%1)").arg(QString::fromUtf8(update->GetDate()));
    text += ".\nUpdates are installed through the system's package manager.";
    // Only a web address is offered as a link; anything else in the record is left out.
    QUrl notes(QString::fromUtf8(update->GetReleaseNotesUrl()), QUrl::StrictMode);
    if (notes.isValid() && (notes.scheme() == "https" || notes.scheme() == "http") && !notes.host().isEmpty())
        text += "\nRelease notes: " + notes.toString();
    QByteArray bytes = text.toUtf8();
    KLT_MessageBox(parent, QMessageBox::Information, "Product Update", bytes.constData());
    return 1;
}
