/*
 * Stacks the side bar's panes in a vertical splitter and passes the window's notifications on to
 * them. LoadConfig rebuilds the panes from the user's saved state, or adds three default ones, and
 * SaveConfig writes them back. The list of views is the shared state: its item ids become the pane
 * ids, and updates are broadcast over it to the panes' tools, filtered by view mode or sender.
 */
#include "KLT_SizeSideBar.h"

#include "KLT_ConfigObj.h"
#include "KLT_MultiView.h"
#include "KLT_MultiViewCommand.h"
#include "KLT_MultiViewTool.h"
#include "KLT_Report.h"
#include "KLT_SizeGui.h"

#include <QEvent>
#include <QLayout>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace {

const int kLeastWidth = 235;

} // namespace

KLT_SizeSideBar::KLT_SizeSideBar(QWidget *parent, KLT_SizeGui *window)
    : QSplitter(Qt::Vertical, parent), m_window(window), m_configUser(window->GetUserConfig())
{
    setChildrenCollapsible(false);
    setMinimumWidth(kLeastWidth);
}

bool KLT_SizeSideBar::event(QEvent *event)
{
    // A pane whose texts need more room than the least width (the process status of a long
    // scan) widens the side bar, so that they show whole.
    if (event->type() == QEvent::LayoutRequest) {
        // Starts from the least width each time, so the side bar can become narrow again when the
        // long texts are gone. With panes needing 180 and 310 the result is 310; with 180 alone it
        // is 235.
        int need = kLeastWidth;
        for (int i = 0; i < count(); ++i)
            if (QLayout *layout = widget(i)->layout())
                need = std::max(need, layout->totalMinimumSize().width());
        setMinimumWidth(need);
    }
    return QSplitter::event(event);
}

// The panes are Qt children of the splitter; only the list items are ours.
KLT_SizeSideBar::~KLT_SizeSideBar() = default;

int KLT_SizeSideBar::LoadConfig()
{
    KLT_ConfigObj *state = m_configUser->GetSideBar();
    // Fields that are not objects, and objects without a ViewMode, are skipped, so the rest of the
    // state still loads.
    for (KLT_Field *field = state->GetHead(); field; field = field->GetNext()) {
        if (!field->IsConfigObj())
            continue;
        auto *child = static_cast<KLT_ConfigObj *>(field);
        KLT_U32 mode = 0;
        if (!child->GetField("ViewMode", &mode))
            continue;
        AddView(mode, child, nullptr);
    }
    // A state that yields no view at all gives the default panes.
    if (m_views.Count() == 0)
        AddDefaultViews();
    // Equal sizes share the height evenly; the splitter scales the 100s to the room it has.
    setSizes(QList<int>(static_cast<int>(m_views.Count()), 100));
    return 1;
}

int KLT_SizeSideBar::SaveConfig()
{
    // Built aside and swapped in whole, so a failure part-way keeps the old state.
    KLT_ConfigObj state("SideBar");
    for (auto *item = m_views.GetHead(); item; item = item->next) {
        // The largest 32-bit id has ten digits, so 16 bytes hold it with its terminator.
        char name[16];
        std::snprintf(name, sizeof name, "%" PRIu32, item->GetId());
        KLT_ConfigObj *child = state.AddConfigObj(name);
        if (!child) {
            KLT_REPORT(5, "KLT_SizeSideBar::SaveConfig: cannot add side bar view config object");
            return 0;
        }
        item->GetValue()->SaveConfig(child);
    }
    KLT_ConfigObj *target = m_configUser->GetSideBar();
    *target = state;
    target->SetName("SideBar");
    return 1;
}

int KLT_SizeSideBar::AddView(KLT_U32 mode, KLT_ConfigObj *config, KLT_MultiView **out)
{
    auto *view = new KLT_MultiView(this, m_window, this, mode);
    KLT_U32 id = KLT_NO_ID;
    // The list supplies the id that becomes the pane id. A view it does not take is deleted here,
    // and the caller's pointer is left untouched.
    if (!m_views.AddItemToTail(view, &id)) {
        KLT_REPORT(5, "KLT_SizeSideBar::AddView: cannot create multi-view object");
        delete view;
        return 0;
    }
    view->SetPaneId(id);
    addWidget(view);
    view->SetViewMode(mode, config);
    if (out)
        *out = view;
    return 1;
}

int KLT_SizeSideBar::AddDefaultViews()
{
    AddView(KLT_VIEW_PROFILES, nullptr, nullptr);
    AddView(KLT_VIEW_INPUTS, nullptr, nullptr);
    AddView(KLT_VIEW_STATUS, nullptr, nullptr);
    return 1;
}

int KLT_SizeSideBar::InitViews()
{
    return UpdateProfileViews();
}

int KLT_SizeSideBar::SelectProfile(KLT_U32 id, int refresh)
{
    KLT_SizeCommand *profile = nullptr;
    // An unknown id is refused before a view or the window changes.
    if (!m_configUser->GetCommand(id, &profile))
        return 0;
    // The profile views go first: if one refuses, the function returns 0 and the window keeps its
    // former profile id. Input views are refreshed after the new id is stored, so they see the new
    // selection.
    for (auto *item = m_views.GetHead(); item; item = item->next) {
        KLT_MultiView *view = item->GetValue();
        if (view->GetViewMode() == KLT_VIEW_PROFILES && view->GetTool() && !view->GetTool()->SelectProfile(id))
            return 0;
    }
    m_window->SetSelectedProfileId(id);
    if (refresh)
        UpdateInputViews();
    return 1;
}

int KLT_SizeSideBar::GetCurrentProfile(KLT_SizeCommand **out)
{
    KLT_SizeCommand *profile = nullptr;
    // The output is written only on success, so the caller's pointer is unchanged when the
    // selected id has no profile.
    if (!out || !m_configUser->GetCommand(m_window->GetSelectedProfileId(), &profile))
        return 0;
    *out = profile;
    return 1;
}

namespace {

// Calls the tool of each view, except for the skipped view, views without a tool and, when mode is
// 0 or more, views in another mode. A mode of -1 thus reaches views of every mode. Results of the
// calls are dropped.
template <class F> void Broadcast(KLT_List<KLT_MultiView *> &views, KLT_MultiView *skip, int mode, F call)
{
    for (auto *item = views.GetHead(); item; item = item->next) {
        KLT_MultiView *view = item->GetValue();
        if (view == skip || !view->GetTool() || (mode >= 0 && view->GetViewMode() != static_cast<KLT_U32>(mode)))
            continue;
        call(view->GetTool());
    }
}

} // namespace

int KLT_SizeSideBar::UpdateProfileViews()
{
    Broadcast(m_views, nullptr, KLT_VIEW_PROFILES, [](KLT_MultiViewTool *tool) { tool->UpdateView(); });
    return 1;
}

int KLT_SizeSideBar::UpdateInputViews()
{
    Broadcast(m_views, nullptr, KLT_VIEW_INPUTS, [](KLT_MultiViewTool *tool) { tool->UpdateView(); });
    return 1;
}

int KLT_SizeSideBar::NotifyProfileChanged(KLT_MultiView *sender, KLT_U32 id)
{
    // The sender is skipped, so the view that reported the change is not notified of it in turn.
    Broadcast(m_views, sender, -1, [id](KLT_MultiViewTool *tool) { tool->ProfileChanged(id); });
    return 1;
}

int KLT_SizeSideBar::SetInputIcons(const char *icon)
{
    Broadcast(m_views, nullptr, -1, [icon](KLT_MultiViewTool *tool) { tool->SetInputIcons(icon); });
    return 1;
}

int KLT_SizeSideBar::SetInputIcon(const char *input, const char *icon)
{
    Broadcast(m_views, nullptr, -1, [input, icon](KLT_MultiViewTool *tool) { tool->SetInputIcon(input, icon); });
    return 1;
}

int KLT_SizeSideBar::ClearStatus()
{
    Broadcast(m_views, nullptr, -1, [](KLT_MultiViewTool *tool) { tool->ClearStatus(); });
    return 1;
}

int KLT_SizeSideBar::FillStatus(VRM_ProcManager *manager)
{
    Broadcast(m_views, nullptr, -1, [manager](KLT_MultiViewTool *tool) { tool->FillStatus(manager); });
    return 1;
}

int KLT_SizeSideBar::UpdateStatus(VRM_ProcManager *manager)
{
    Broadcast(m_views, nullptr, -1, [manager](KLT_MultiViewTool *tool) { tool->UpdateStatus(manager); });
    return 1;
}

int KLT_SizeSideBar::UpdateReportStatus(KLT_ConfigObj *status)
{
    // The pointer type picks the UpdateStatus overload for report objects, not the one for
    // managers.
    Broadcast(m_views, nullptr, -1, [status](KLT_MultiViewTool *tool) { tool->UpdateStatus(status); });
    return 1;
}

KLT_MultiView *KLT_SizeSideBar::GetView(KLT_U32 position) const
{
    KLT_U32 at = 0;
    for (auto *item = m_views.GetHead(); item; item = item->next, ++at)
        if (at == position)
            return item->GetValue();
    return nullptr;
}

KLT_MultiView *KLT_SizeSideBar::FindView(KLT_U32 mode) const
{
    // Several views may share a mode; the first in list order is returned.
    for (auto *item = m_views.GetHead(); item; item = item->next)
        if (item->GetValue()->GetViewMode() == mode)
            return item->GetValue();
    return nullptr;
}

QString KLT_SizeSideBar::GetInputIcon(const QString &path) const
{
    for (auto *item = m_views.GetHead(); item; item = item->next) {
        KLT_MultiView *view = item->GetValue();
        // The cast relies on the tool of an input view being a KLT_MultiViewCommand. Only the
        // first such view with a tool is asked; without one the result is a null string.
        if (view->GetViewMode() == KLT_VIEW_INPUTS && view->GetTool())
            return static_cast<KLT_MultiViewCommand *>(view->GetTool())->GetInputIcon(path);
    }
    return QString();
}
