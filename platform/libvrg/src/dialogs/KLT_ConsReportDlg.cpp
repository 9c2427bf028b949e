/*
 * Lets the user choose the sections, the list size and the title of a consolidated report. The
 * constructor only builds the widgets; FillDialog turns a list of mode numbers into checked rows,
 * and GetReportData collects the numbers of the rows still checked, in display order. FillDialog
 * has to run first, since without rows nothing can be checked and GetReportData returns 0.
 */
#include "KLT_ConsReportDlg.h"

#include "KLT_CategoryNames.h"
#include "KLT_Images.h"
#include "KLT_Text.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>

KLT_ConsReportDlg::KLT_ConsReportDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle("Consolidated Summary Report");
    setWindowIcon(KLT_LoadIcon("reports_16px.png"));
    auto *layout = new QVBoxLayout(this);
    m_modes = new QTreeWidget(this);
    m_modes->setHeaderLabels({"Report Sections"});
    m_modes->setRootIsDecorated(false);
    m_modes->setUniformRowHeights(true);
    layout->addWidget(m_modes, 1);
    auto *form = new QFormLayout;
    m_size = new QSpinBox(this);
    m_size->setRange(1, 1000);
    m_size->setValue(45);
    form->addRow("Categories per section:", m_size);
    m_title = new QLineEdit(this);
    // The limit counts UTF-16 units, not bytes: 200 of them can take up to 600 bytes once
    // GetReportData converts the title to UTF-8.
    m_title->setMaxLength(200);
    form->addRow("Report title:", m_title);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(380, 440);
}

int KLT_ConsReportDlg::FillDialog(KLT_List<KLT_U32> *modes, KLT_U32 list_size, const char *title)
{
    m_modes->clear();
    for (auto *it = modes ? modes->GetHead() : nullptr; it; it = it->next) {
        auto *item = new QTreeWidgetItem(m_modes);
        const char *text = VRM_GetClsModeDescription(it->GetValue());
        item->setText(0, QString::fromUtf8(text ? text : ""));
        // The mode number travels with the row, so reading the choice back does not depend on the
        // description, which may be empty.
        item->setData(0, Qt::UserRole, it->GetValue());
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Checked);
    }
    // The spin box clamps to its range of 1 to 1000, so a list_size of 0 shows as 1 and 5000 as
    // 1000.
    m_size->setValue(static_cast<int>(list_size));
    m_title->setText(QString::fromUtf8(title ? title : ""));
    return 1;
}

int KLT_ConsReportDlg::GetReportData(KLT_List<KLT_U32> *modes, KLT_U32 *list_size, char *title,
                                     KLT_U32 title_size) const
{
    const QByteArray text = m_title->text().trimmed().toUtf8();
    int checked = 0;
    for (int i = 0; i < m_modes->topLevelItemCount(); ++i)
        checked += m_modes->topLevelItem(i)->checkState(0) == Qt::Checked;
    // All refusals come before the first write, so a result of 0 leaves the caller's list, size
    // and title as they were.
    if (!modes || !checked || text.isEmpty() || !title || title_size == 0)
        return 0;
    modes->Clear();
    for (int i = 0; i < m_modes->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_modes->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked)
            modes->AddItemToTail(item->data(0, Qt::UserRole).toUInt());
    }
    if (list_size)
        *list_size = static_cast<KLT_U32>(m_size->value());
    KLT_StrCopy(title, text.constData(), title_size);
    return 1;
}
