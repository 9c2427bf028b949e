#include "KLT_SizeSideBar.h"

#include "KLT_ConfigObj.h"
#include "KLT_Images.h"
#include "KLT_SizeGui.h"
#include "VRM_ProcManager.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const char *const kPaneIds[] = {"Profiles", "Inputs", "ProcessStatus"};
constexpr int kIconRole = Qt::UserRole + 1;

} // namespace

KLT_SizeSideBar::KLT_SizeSideBar(QWidget *parent, KLT_SizeGui *window) : QSplitter(Qt::Vertical, parent), m_window(window)
{
    setChildrenCollapsible(false);
    setHandleWidth(3);
    addWidget(MakePane("Profiles", "profiles_16px.png", &m_profiles));
    addWidget(MakePane("Inputs", "folder_16px.png", &m_inputs));
    addWidget(MakePane("Process Status", "status_idle_16px.png", &m_status));
    m_status->setColumnCount(2);
    m_status->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    connect(m_profiles, &QTreeWidget::itemClicked, this, &KLT_SizeSideBar::ProfileClicked);
    connect(m_profiles, &QTreeWidget::itemActivated, this, &KLT_SizeSideBar::ProfileActivated);
    setMinimumWidth(255);
}

QWidget *KLT_SizeSideBar::MakePane(const char *title, const char *icon, QTreeWidget **view)
{
    auto *pane = new QWidget(this);
    auto *layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *head = new QLabel(QString("<img src=\"%1\" width=16 height=16>&nbsp;<b>%2</b>").arg(KLT_ImagePath(icon), title), pane);
    head->setStyleSheet("QLabel { background-color: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #f4f8fc, "
                        "stop: 1 #dae6f2); border: 1px solid #b0c8d8; padding: 3px; }");
    *view = new QTreeWidget(pane);
    (*view)->setHeaderHidden(true);
    (*view)->setRootIsDecorated(false);
    (*view)->setIconSize(QSize(16, 16));
    (*view)->setStyleSheet(KLT_VIEW_STYLE);
    (*view)->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    (*view)->header()->setStretchLastSection(true);
    layout->addWidget(head);
    layout->addWidget(*view, 1);
    return pane;
}

int KLT_SizeSideBar::LoadConfig()
{
    KLT_ConfigObj *state = m_window->GetUserConfig()->GetSideBar();
    QList<int> heights;
    for (const char *id : kPaneIds) {
        KLT_ConfigObj *pane = nullptr;
        KLT_U32 height = 0;
        if (state->GetConfigObj(id, &pane) && pane->GetField("ViewHeight", &height) && height > 0 && height < 10000)
            heights << static_cast<int>(height);
    }
    setSizes(heights.size() == 3 ? heights : QList<int>{200, 160, 200});
    UpdateProfileViews();
    return 1;
}

int KLT_SizeSideBar::SaveConfig()
{
    KLT_ConfigObj *state = m_window->GetUserConfig()->GetSideBar();
    state->Clear();
    QList<int> heights = sizes();
    for (int i = 0; i < 3; ++i) {
        KLT_ConfigObj *pane = state->AddConfigObj(kPaneIds[i]);
        if (!pane)
            return 0;
        pane->AddField("ViewMode", KLT_U32(0), 0);
        pane->AddField("ViewWidth", static_cast<KLT_U32>(width()), 0);
        pane->AddField("ViewHeight", static_cast<KLT_U32>(i < heights.size() ? heights[i] : 0), 0);
    }
    return 1;
}

int KLT_SizeSideBar::InitViews()
{
    UpdateProfileViews();
    FillInputs();
    return 1;
}

int KLT_SizeSideBar::GetCurrentProfile(KLT_SizeCommand **out)
{
    KLT_SizeCommand *profile = nullptr;
    if (!out || m_window->GetSelectedProfileId() == KLT_NO_ID ||
        !m_window->GetUserConfig()->GetCommand(m_window->GetSelectedProfileId(), &profile))
        return 0;
    *out = profile;
    return 1;
}

int KLT_SizeSideBar::SelectProfile(KLT_U32 id, int refresh)
{
    KLT_SizeCommand *profile = nullptr;
    if (id == KLT_NO_ID || !m_window->GetUserConfig()->GetCommand(id, &profile))
        return 0;
    m_window->SetSelectedProfileId(id);
    for (int i = 0; i < m_profiles->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_profiles->topLevelItem(i);
        if (row->data(0, Qt::UserRole).toUInt() == id)
            m_profiles->setCurrentItem(row);
    }
    if (refresh)
        FillInputs();
    return 1;
}

int KLT_SizeSideBar::UpdateProfileViews()
{
    m_profiles->clear();
    KLT_SizeCommandList *list = m_window->GetUserConfig()->GetCommandList();
    for (auto *it = list->GetHead(); it; it = it->next) {
        KLT_SizeCommand *profile = it->GetValue();
        if (!profile)
            continue;
        auto *row = new QTreeWidgetItem(m_profiles);
        row->setText(0, QString::fromUtf8(profile->GetName()));
        row->setIcon(0, KLT_LoadIcon("profile_16px.png"));
        row->setData(0, Qt::UserRole, profile->GetId());
        if (profile->GetId() == m_window->GetSelectedProfileId())
            m_profiles->setCurrentItem(row);
    }
    return 1;
}

void KLT_SizeSideBar::FillInputs()
{
    m_inputs->clear();
    KLT_SizeCommand *profile = nullptr;
    if (!GetCurrentProfile(&profile))
        return;
    for (auto *it = profile->GetInputs()->GetHead(); it; it = it->next) {
        auto *row = new QTreeWidgetItem(m_inputs);
        row->setText(0, QString::fromUtf8(it->GetName() ? it->GetName() : ""));
        row->setData(0, Qt::UserRole, QByteArray(it->GetName() ? it->GetName() : ""));
        const char *icon = it->GetValue() == 0 ? "folder_16px.png" : "file_16px.png";
        row->setIcon(0, KLT_LoadIcon(icon));
        row->setData(0, kIconRole, QString(icon));
    }
}

int KLT_SizeSideBar::SetInputIcons(const char *icon)
{
    for (int i = 0; i < m_inputs->topLevelItemCount(); ++i) {
        m_inputs->topLevelItem(i)->setIcon(0, KLT_LoadIcon(icon));
        m_inputs->topLevelItem(i)->setData(0, kIconRole, KLT_ImagePath(icon));
    }
    return 1;
}

int KLT_SizeSideBar::SetInputIcon(const char *path, const char *icon)
{
    QByteArray key(path ? path : "");
    for (int i = 0; i < m_inputs->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = m_inputs->topLevelItem(i);
        if (row->data(0, Qt::UserRole).toByteArray() == key) {
            row->setIcon(0, KLT_LoadIcon(icon));
            row->setData(0, kIconRole, KLT_ImagePath(icon));
        }
    }
    return 1;
}

QString KLT_SizeSideBar::GetInputIcon(const QString &path) const
{
    for (int i = 0; i < m_inputs->topLevelItemCount(); ++i)
        if (m_inputs->topLevelItem(i)->data(0, Qt::UserRole).toByteArray() == path.toUtf8())
            return m_inputs->topLevelItem(i)->data(0, kIconRole).toString();
    return QString();
}

int KLT_SizeSideBar::ClearStatus()
{
    m_status->clear();
    return 1;
}

int KLT_SizeSideBar::FillStatus(VRM_ProcManager *manager)
{
    m_status->clear();
    if (!manager)
        return 1;
    KLT_U32 count = manager->GetStatusCount();
    for (KLT_U32 i = 0; i < count; ++i) {
        char label[260] = {}, value[260] = {};
        if (!manager->GetStatusInfo(i, label, value))
            break;
        auto *row = new QTreeWidgetItem(m_status);
        row->setText(0, QString::fromUtf8(label));
        row->setText(1, QString::fromUtf8(value));
        row->setIcon(0, KLT_LoadIcon(manager->GetStatusIcon(i)));
    }
    return 1;
}

int KLT_SizeSideBar::UpdateStatus(VRM_ProcManager *manager)
{
    if (!manager)
        return 1;
    if (m_status->topLevelItemCount() == 0)
        return FillStatus(manager);
    for (int i = 0; i < m_status->topLevelItemCount(); ++i) {
        char value[260] = {};
        if (manager->GetStatusValue(static_cast<KLT_U32>(i), value))
            m_status->topLevelItem(i)->setText(1, QString::fromUtf8(value));
    }
    return 1;
}

int KLT_SizeSideBar::UpdateReportStatus(KLT_ConfigObj *)
{
    return 1;
}

void KLT_SizeSideBar::ProfileClicked(QTreeWidgetItem *item)
{
    if (item)
        SelectProfile(item->data(0, Qt::UserRole).toUInt(), 1);
}

void KLT_SizeSideBar::ProfileActivated(QTreeWidgetItem *item)
{
    if (!item || m_window->IsRunning())
        return;
    KLT_U32 id = item->data(0, Qt::UserRole).toUInt();
    SelectProfile(id, 1);
    m_window->ExecuteProfile(id);
}
