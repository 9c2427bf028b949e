/*
 * Lets the user choose one entry from a list of names with counts. UpdateDialog turns the plain
 * fields of a configuration object into rows, with the field name as the value and the field value
 * as the count. GetData returns the name of the current row. The rows are built from the object
 * during the call, and GetData reads them without going back to it.
 */
#include "KLT_ListDlg.h"

#include "KLT_ConfigObj.h"
#include "KLT_Text.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QIcon>
#include <QLocale>
#include <QTreeWidget>
#include <QVBoxLayout>

KLT_ListDlg::KLT_ListDlg(QWidget *parent, const char *title, const char *icon) : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(title ? title : ""));
    if (icon && *icon)
        setWindowIcon(QIcon(QString::fromUtf8(icon)));
    auto *layout = new QVBoxLayout(this);
    m_list = new QTreeWidget(this);
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({"Value", "Reports"});
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    layout->addWidget(m_list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A double click on a row both picks it and closes the dialog as OK does.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &QDialog::accept);
    resize(420, 360);
}

int KLT_ListDlg::UpdateDialog(KLT_ConfigObj *values)
{
    m_list->clear();
    // A null object gives an empty list and still counts as success; GetData then returns 0, as
    // there is no current row.
    if (!values)
        return 1;
    const QIcon icon = windowIcon();
    for (KLT_U32 i = 0; i < values->GetFieldCount(); ++i) {
        KLT_Field *field = nullptr;
        // Nested objects have no single value to show, so they get no row.
        if (!values->GetFieldByIndex(i, &field) || !field || field->IsConfigObj())
            continue;
        auto *item = new QTreeWidgetItem(m_list);
        item->setIcon(0, icon);
        item->setText(0, QString::fromUtf8(field->GetName() ? field->GetName() : ""));
        // The raw name, for GetData: the text shown may not hold its bytes.
        item->setData(0, Qt::UserRole, QByteArray(field->GetName() ? field->GetName() : ""));
        bool ok = false;
        qulonglong count = QByteArray(field->GetValue() ? field->GetValue() : "").toULongLong(&ok);
        // A number is shown with the locale's digit grouping, so 1234567 reads 1,234,567 in US
        // English. Any other value is shown as it stands.
        item->setText(1, ok ? QLocale().toString(count) : QString::fromUtf8(field->GetValue() ? field->GetValue() : ""));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    // Selects the first row so that pressing OK at once already gives GetData an entry.
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
    return 1;
}

int KLT_ListDlg::GetData(char *buffer, KLT_U32 size) const
{
    QTreeWidgetItem *item = m_list->currentItem();
    if (!buffer || size == 0 || !item)
        return 0;
    KLT_StrCopy(buffer, item->data(0, Qt::UserRole).toByteArray().constData(), size);
    return 1;
}
