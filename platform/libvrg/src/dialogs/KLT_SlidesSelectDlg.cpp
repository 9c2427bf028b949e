/*
 * Asks which charts a slide show should contain. FillDialog makes one checkable row per chart mode
 * and keeps the mode number in the row's Qt::UserRole; GetReportData reads the checked rows back,
 * in list order, into a list of the caller. The rows are the sole store in between, so FillDialog
 * has to run first.
 */
#include "KLT_SlidesSelectDlg.h"

#include "KLT_CategoryNames.h"
#include "KLT_Images.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

KLT_SlidesSelectDlg::KLT_SlidesSelectDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle("Analysis Slides");
    setWindowIcon(KLT_LoadIcon("slides_16px.png"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Select the charts of the slide show:", this));
    m_list = new QListWidget(this);
    layout->addWidget(m_list, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // OK is usable while at least one row is checked. FillDialog raises this signal too when it
    // sets a row's check state.
    connect(m_list, &QListWidget::itemChanged, this, [this, buttons] {
        bool any = false;
        for (int i = 0; i < m_list->count(); ++i)
            any = any || m_list->item(i)->checkState() == Qt::Checked;
        buttons->button(QDialogButtonBox::Ok)->setEnabled(any);
    });
    layout->addWidget(buttons);
    resize(340, 420);
}

int KLT_SlidesSelectDlg::FillDialog(KLT_List<KLT_U32> *modes, int)
{
    m_list->clear();
    if (!modes)
        return 1;
    for (auto *it = modes->GetHead(); it; it = it->next) {
        const char *name = it->GetName();
        KLT_U32 mode = it->GetValue();
        // An entry with a null or empty name shows the description of its mode instead.
        auto *row = new QListWidgetItem(QString::fromUtf8(name && name[0] ? name : VRM_GetClsModeDescription(mode)), m_list);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(Qt::Checked);
        row->setData(Qt::UserRole, mode);
    }
    return 1;
}

int KLT_SlidesSelectDlg::GetReportData(KLT_List<KLT_U32> *modes) const
{
    if (!modes)
        return 0;
    // Checked rows are gathered before the list is cleared, so a result of 0 leaves the caller's
    // list as it was.
    std::vector<std::pair<KLT_U32, QByteArray>> checked;
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *row = m_list->item(i);
        if (row->checkState() == Qt::Checked)
            checked.emplace_back(row->data(Qt::UserRole).toUInt(), row->text().toUtf8());
    }
    if (checked.empty())
        return 0;
    modes->Clear();
    for (auto &[mode, name] : checked)
        modes->AddItemToTail(mode, name.constData());
    return 1;
}
