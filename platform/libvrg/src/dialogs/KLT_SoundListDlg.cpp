/*
 * Edits the sound file and the on/off state of each notification sound. UpdateSoundsView copies
 * the list into tree rows, and Browse and the check boxes then change those rows alone. The sounds
 * themselves are written in accept, so Cancel drops the edits. SelectionChanged keeps the two
 * buttons in step with the current row.
 */
#include "KLT_SoundListDlg.h"

#include "KLT_FileDialog.h"
#include "KLT_Images.h"
#include "KLT_OptionRecords.h"
#include "KLT_Sounds.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

KLT_SoundListDlg::KLT_SoundListDlg(QWidget *parent, KLT_SoundList *list) : QDialog(parent), m_list(list)
{
    setWindowTitle("Notification Sounds");
    setWindowIcon(KLT_LoadIcon("sound_16px.png"));
    resize(620, 320);
    auto *layout = new QVBoxLayout(this);
    m_view = new QTreeWidget(this);
    m_view->setRootIsDecorated(false);
    m_view->setHeaderLabels({"Notification", "Sound File"});
    m_view->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    layout->addWidget(m_view);
    auto *row = new QHBoxLayout;
    m_browse = new QPushButton("Select Sound File ...", this);
    m_play = new QPushButton(KLT_LoadIcon("sound_16px.png"), "Play", this);
    row->addWidget(m_browse);
    row->addWidget(m_play);
    row->addStretch();
    layout->addLayout(row);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &KLT_SoundListDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(m_browse, &QPushButton::clicked, this, &KLT_SoundListDlg::Browse);
    connect(m_play, &QPushButton::clicked, this, &KLT_SoundListDlg::Play);
    connect(m_view, &QTreeWidget::itemSelectionChanged, this, &KLT_SoundListDlg::SelectionChanged);
    // The view is still empty here, so this disables both buttons until UpdateSoundsView fills it.
    SelectionChanged();
}

int KLT_SoundListDlg::UpdateSoundsView()
{
    m_view->clear();
    if (!m_list)
        return 0;
    for (auto *it = m_list->GetHead(); it; it = it->next) {
        KLT_Sound *sound = it->GetValue();
        auto *item = new QTreeWidgetItem(m_view);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, sound->IsEnabled() ? Qt::Checked : Qt::Unchecked);
        item->setText(0, QString::fromUtf8(sound->GetDescription()));
        item->setText(1, QString::fromUtf8(sound->GetFileName()));
        // The list id ties the row to its sound; accept looks the sound up by it.
        item->setData(0, Qt::UserRole, QVariant::fromValue<uint>(it->GetId()));
    }
    // Making the first row current selects it, which updates the buttons through SelectionChanged.
    if (m_view->topLevelItemCount() > 0)
        m_view->setCurrentItem(m_view->topLevelItem(0));
    return 1;
}

void KLT_SoundListDlg::SelectionChanged()
{
    QTreeWidgetItem *item = m_view->currentItem();
    m_browse->setEnabled(item != nullptr);
    // Play needs a file that exists now; an empty or stale path disables it.
    m_play->setEnabled(item && QFileInfo(item->text(1)).isFile());
}

void KLT_SoundListDlg::Browse()
{
    QTreeWidgetItem *item = m_view->currentItem();
    if (!item)
        return;
    QString file = KLT_GetOpenFileName(this, "Select Sound File", item->text(1), "(*.wav)");
    if (file.isEmpty())
        return;
    item->setText(1, file);
    // Choosing a file also turns the sound on.
    item->setCheckState(0, Qt::Checked);
    // The selection has not changed, so no signal comes; the new path has to be tested here for
    // Play.
    SelectionChanged();
}

void KLT_SoundListDlg::Play()
{
    QTreeWidgetItem *item = m_view->currentItem();
    if (item)
        KLT_PlayNotificationSound(item->text(1).toUtf8().constData());
}

void KLT_SoundListDlg::accept()
{
    // A null list skips the loop and the dialog still closes as accepted.
    for (int i = 0; m_list && i < m_view->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = m_view->topLevelItem(i);
        KLT_Sound *sound = nullptr;
        // A row whose id GetSound does not find is passed over.
        if (!m_list->GetSound(item->data(0, Qt::UserRole).toUInt(), &sound))
            continue;
        sound->SetEnabled(item->checkState(0) == Qt::Checked ? 1 : 0);
        sound->SetFileName(item->text(1).toUtf8().constData());
    }
    QDialog::accept();
}
