// The help that ships with the program: a page compiled in as a resource, shown in a window of
// its own; links that leave the page open in the desktop's browser.
#pragma once

#include <QDialog>

class QTextBrowser;

class KLT_HelpDlg : public QDialog
{
    Q_OBJECT
public:
    // The built-in help page.
    static constexpr const char *kPage = "qrc:/help/orvandi.html";

    explicit KLT_HelpDlg(QWidget *parent);
    QTextBrowser *GetBrowser() const { return m_browser; }

private:
    QTextBrowser *m_browser;
};
