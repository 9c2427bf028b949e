/*
 * Shows the help page kPage in a text browser with a Close button. External links are opened
 * outside the dialog, and Close arrives as the button box's rejected signal.
 */
#include "KLT_HelpDlg.h"

#include "KLT_Images.h"

#include <QDialogButtonBox>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

KLT_HelpDlg::KLT_HelpDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle("Help");
    setWindowIcon(KLT_LoadIcon("ask_16px.png"));
    auto *layout = new QVBoxLayout(this);
    m_browser = new QTextBrowser(this);
    m_browser->setOpenExternalLinks(true);
    m_browser->setSource(QUrl(kPage));
    layout->addWidget(m_browser, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(720, 620);
}
