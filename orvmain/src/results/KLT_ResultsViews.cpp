/*
 * Sets up the two tree views of the size results window, one for files and one for categories, and
 * passes their input on to that window. Each view keeps a pointer to the window in m_results and
 * tests it before use, so a view without a window ignores these events. Columns and bar drawing
 * are set here; what a key or menu does is decided in KLT_SizeResultsDlg.
 */
#include "KLT_ResultsViews.h"

#include "KLT_BarDelegate.h"
#include "KLT_SizeResultsDlg.h"

#include <QKeyEvent>

#include <QHeaderView>

KLT_SizeView::KLT_SizeView(QWidget *parent, KLT_SizeResultsDlg *window, KLT_PixmapFactory *icons)
    : KLT_SizeGuiView(parent, nullptr, icons), m_results(window)
{
    // The view does not own a column delegate, so the delegate is given the view as parent to be
    // freed with it.
    setItemDelegateForColumn(5, new KLT_BarDelegate(118, this));
    const int widths[] = {22, 200, 96, 96, 98, 124};
    for (int i = 0; i < 6; ++i)
        header()->resizeSection(i, widths[i]);
    header()->setStretchLastSection(true);
}

void KLT_SizeView::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_results)
        m_results->ContextMenuEvent(event);
}

// Returns true when the key was used up. Open counts as used even with no valid current row.
bool KLT_SizeView::NavigationKey(QKeyEvent *event)
{
    if (!m_results)
        return false;
    // The keypad flag is masked out, but Escape with Shift, Ctrl or Alt does not close the window
    // here.
    if (event->key() == Qt::Key_Escape && !(event->modifiers() & ~Qt::KeypadModifier)) {
        m_results->reject();
        return true;
    }
    switch (const KLT_FileListKey key = KLT_FileListKeyOf(event)) {
    case KLT_FileListKey::Open:
        if (QModelIndex current = SelectCurrentRow(); current.isValid())
            m_results->ItemClicked(current);
        return true;
    case KLT_FileListKey::GoUp:
        m_results->GoUp();
        return true;
    case KLT_FileListKey::MoveToTrash:
    case KLT_FileListKey::DeletePermanently:
        m_results->DeleteSelection(KLT_DeleteKindOf(key));
        return true;
    default:
        return false;
    }
}

KLT_SizeClsView::KLT_SizeClsView(QWidget *parent, KLT_SizeResultsDlg *window, KLT_PixmapFactory *icons)
    : KLT_SizeGuiClsView(parent, nullptr, icons), m_results(window)
{
    setItemDelegateForColumn(4, new KLT_BarDelegate(118, this));
    const int widths[] = {22, 300, 96, 98, 124};
    for (int i = 0; i < 5; ++i)
        header()->resizeSection(i, widths[i]);
    header()->setStretchLastSection(true);
}

void KLT_SizeClsView::keyPressEvent(QKeyEvent *event)
{
    if (m_results)
        m_results->KeyPressEventCls(event);
}

void KLT_SizeClsView::contextMenuEvent(QContextMenuEvent *event)
{
    if (m_results)
        m_results->ContextMenuEventCls(event);
}
