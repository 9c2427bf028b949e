/*
 * Shows a welcome text and a group of check boxes, one for each advanced option the caller
 * registers. The constructor leaves the group empty. The caller then runs AddOption for each
 * option, which ticks the box from the current configuration, and after the dialog closes
 * UpdateConfig writes the states back. Both sides use the option name stored on the box as the
 * key.
 */
#include "KLT_FirstStartDlg.h"

#include "KLT_Images.h"
#include "VRM_Config.h"
#include "VRM_ConfigUser.h"
#include "VRM_Product.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

KLT_FirstStartDlg::KLT_FirstStartDlg(QWidget *parent, VRM_Config *config, VRM_ConfigUser *config_user)
    : QDialog(parent), m_configUser(config_user)
{
    const char *product = config ? VRM_GetProductName(config->GetProductType()) : "";
    setWindowTitle(QString::fromUtf8(product));
    setWindowIcon(KLT_LoadIcon("orvmain_16px.png"));
    auto *layout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    auto *logo = new QLabel(this);
    logo->setPixmap(QPixmap::fromImage(KLT_LoadImage("orvmain_32px.png")));
    logo->setAlignment(Qt::AlignTop);
    // The label shows rich text, so the product name is escaped to keep characters such as & or <
    // from being read as markup.
    auto *text = new QLabel(QString("<b>Welcome to %1</b><br><br>Choose how disk space analyses treat the "
                                    "following kinds of files. You can change these choices later in "
                                    "the advanced options.")
                                .arg(QString::fromUtf8(product).toHtmlEscaped()),
                            this);
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    top->addWidget(logo);
    top->addWidget(text, 1);
    layout->addLayout(top);
    auto *group = new QGroupBox("Options", this);
    m_optionsLayout = new QVBoxLayout(group);
    layout->addWidget(group);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

int KLT_FirstStartDlg::AddOption(const char *name)
{
    auto *box = new QCheckBox(QString::fromUtf8(name), this);
    // Without a user configuration the box starts unticked.
    box->setChecked(m_configUser && m_configUser->GetAdvancedOption(name));
    // UpdateConfig reads the name back from this property, so the key does not depend on the
    // visible label.
    box->setProperty("option", QByteArray(name));
    m_optionsLayout->addWidget(box);
    m_options.push_back(box);
    return 1;
}

int KLT_FirstStartDlg::UpdateConfig()
{
    // Having no configuration to write to counts as success.
    if (!m_configUser)
        return 1;
    for (QCheckBox *box : m_options) {
        QByteArray name = box->property("option").toByteArray();
        int value = box->isChecked() ? 1 : 0;
        // An option the configuration does not hold yet is added.
        if (!m_configUser->SetAdvancedOption(name.constData(), value))
            m_configUser->GetAdvancedOptions()->AddField(name.constData(), value, 0);
    }
    return 1;
}
