/*
 * Asks how many items of a large directory to display. The constructor fits the proposed value
 * into the range of the spin box. m_limit starts as the limit in force and changes in accept
 * alone, so GetData gives the old limit after Cancel.
 */
#include "KLT_ViewLimitDlg.h"

#include "KLT_Images.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLocale>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

KLT_ViewLimitDlg::KLT_ViewLimitDlg(QWidget *parent, KLT_U32 items, KLT_U32 max_limit, KLT_U32 limit, const char *unit)
    : QDialog(parent), m_limit(limit)
{
    setWindowTitle("Display Limit");
    setMinimumWidth(380);
    setWindowIcon(KLT_LoadIcon("orvmain_16px.png"));
    QString word = QString::fromUtf8(unit ? unit : "items");
    QLocale locale;
    auto *layout = new QVBoxLayout(this);
    // One arg() call replaces all markers in a single pass, so text put in for %2 is not searched
    // for markers again.
    auto *text = new QLabel(QString("The selected directory holds %1 %2.\nOnly the largest %3 %2 are shown at "
                                    "present.\nHow many %2 would you like to display (at most %4)?")
                                .arg(locale.toString(items), word, locale.toString(limit), locale.toString(max_limit)),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);
    m_spin = new QSpinBox(this);
    // QSpinBox works with int: 0xFFFFFFFF is cut to 0x7FFFFFFF, and a maximum of 0 still leaves
    // the range 1 to 1.
    int top = static_cast<int>(std::min<KLT_U32>(max_limit, 0x7FFFFFFF));
    m_spin->setRange(1, std::max(top, 1));
    m_spin->setGroupSeparatorShown(true);
    m_spin->setSuffix(" " + word);
    // Compared as unsigned before the cast, so a huge limit shows as the maximum and does not turn
    // negative.
    m_spin->setValue(static_cast<int>(std::min<KLT_U32>(limit, static_cast<KLT_U32>(m_spin->maximum()))));
    layout->addWidget(m_spin);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &KLT_ViewLimitDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void KLT_ViewLimitDlg::accept()
{
    m_limit = static_cast<KLT_U32>(m_spin->value());
    QDialog::accept();
}

int KLT_ViewLimitDlg::GetData(KLT_U32 *limit) const
{
    if (limit)
        *limit = m_limit;
    return 1;
}
